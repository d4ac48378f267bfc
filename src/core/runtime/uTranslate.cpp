/*
 * Looks templates up in one map that both Tr overloads share. A result refers to the caller's key
 * or into the map, so it must not outlive that key or a replaced catalogue.
 */
#include "uTranslate.h"

namespace {
std::map<std::string, std::string>& Catalogue() {
    static std::map<std::string, std::string> catalogue;
    return catalogue;
}
} // namespace

const std::string& Tr(const std::string& key) {
    auto& c = Catalogue();
    if (c.empty())
        return key;
    auto it = c.find(key);
    return it == c.end() ? key : it->second;
}

const char* Tr(const char* key) {
    auto& c = Catalogue();
    if (c.empty())
        return key;
    auto it = c.find(key);
    return it == c.end() ? key : it->second.c_str();
}

void SetTranslationCatalogue(std::map<std::string, std::string> catalogue) {
    Catalogue() = std::move(catalogue);
}
