#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The programs' words in the desktop's language, from gettext's catalogue "vindrel". The window reaches the
// same catalogue through Qt's translator, so both programs say a shared sentence alike.
inline constexpr char kTextDomain[] = "vindrel";

// Marks a text for the catalogue where it cannot be looked up yet (a constant); Tr translates it later.
#define N_(text) text

// text in the language of LANGUAGE, LC_ALL, LC_MESSAGES or LANG; text itself when the catalogue has none.
const char* Tr(const char* text);

// pattern with %1 to %9 replaced by args, so that a translation may put them in another order.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// Binds the catalogue beside the program (../share/locale), else the build tree's. Once, before any thread.
void SetUpTranslations();
