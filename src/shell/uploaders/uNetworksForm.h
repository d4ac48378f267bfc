// What the "Weather Networks" dialog shows and stores, apart from drawing: one
// page per network, each a list of fields bound to settings, filled from the
// settings and stored back after checks (texts trimmed except secrets, minutes
// kept in range, a method the push knows). The dialog builds its widgets from
// this table, so a new network's page is a few lines here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class TSettings;

enum class TNetworkFieldKind : uint8_t {
    Check,   // a check box
    Text,    // a line of text
    Secret,  // a line of text shown as dots; sealed in the settings file
    Minutes, // a number of minutes (Min..Max; 0 may mean "each archive record")
    Choice,  // one of Choices
};

struct TNetworkField {
    using TMember = std::variant<bool TSettings::*, std::string TSettings::*, int32_t TSettings::*>;
    TNetworkField(const char* name, const char* caption, TNetworkFieldKind kind, TMember member,
                  int32_t min = 0, int32_t max = 0, bool zeroIsPerRecord = false,
                  std::vector<std::string> choices = {}, const char* hint = "")
        : Name(name), Caption(caption), Kind(kind), Member(member), Min(min), Max(max),
          ZeroIsPerRecord(zeroIsPerRecord), Choices(std::move(choices)), Hint(hint) {}

    const char* Name;    // the widget's object name
    const char* Caption; // its label (a check box's text)
    TNetworkFieldKind Kind;
    TMember Member;
    int32_t Min, Max;
    bool ZeroIsPerRecord;
    std::vector<std::string> Choices;
    const char* Hint; // grey text of an empty field
};

struct TNetworkPage {
    const char* Title;
    const char* Note; // what the network needs and how often it takes data
    std::vector<TNetworkField> Fields;
};

const std::vector<TNetworkPage>& NetworkPages();

// Field name -> value (bool, int32_t or text) for every field of every page.
using TNetworksForm = std::map<std::string, std::variant<bool, int32_t, std::string>>;
TNetworksForm FillNetworks(const TSettings& s);
void StoreNetworks(const TNetworksForm& f, TSettings& s);
