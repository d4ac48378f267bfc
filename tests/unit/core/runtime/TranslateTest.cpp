// The translation hook: identity without a catalogue, lookup with one.
#include "uStrUtils.h"
#include "uTranslate.h"

#include <gtest/gtest.h>

namespace {
struct CatalogueGuard {
    ~CatalogueGuard() { SetTranslationCatalogue({}); }
};
} // namespace

TEST(TranslateTest, IdentityWithoutCatalogueLookupWithOne) {
    CatalogueGuard guard;
    const char* tmpl = "Connection interrupted, will try to reconnect in %d seconds";
    EXPECT_STREQ(Tr(tmpl), tmpl);
    EXPECT_EQ(Tr(std::string("Timed out")), "Timed out");

    SetTranslationCatalogue(
        {{tmpl, "Verbindung unterbrochen, neuer Versuch in %d Sekunden"}, {"Timed out", "Zeit abgelaufen"}});
    EXPECT_EQ(Format(Tr(tmpl), 15), "Verbindung unterbrochen, neuer Versuch in 15 Sekunden");
    EXPECT_EQ(Tr(std::string("Timed out")), "Zeit abgelaufen");
    EXPECT_STREQ(Tr("Not in the catalogue"), "Not in the catalogue");

    SetTranslationCatalogue({});
    EXPECT_STREQ(Tr(tmpl), tmpl);
}
