// The translation hook for message templates: the English template is the key.
// With no catalogue loaded every lookup returns its key unchanged.
#pragma once

#include <map>
#include <string>

const std::string& Tr(const std::string& englishTemplate);
const char* Tr(const char* englishTemplate);
// Loads a catalogue (English template -> translated template); an empty map unloads.
void SetTranslationCatalogue(std::map<std::string, std::string> catalogue);
