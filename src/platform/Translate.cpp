#include "platform/Translate.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

// VINDREL_BUILD_LOCALEDIR comes from the build: where the catalogues of the build tree are.

const char* Tr(const char* text)
{
    return ::dgettext(kTextDomain, text);
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string text;
    text.reserve(pattern.size() + 16 * args.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        const size_t index = static_cast<size_t>(next - '1');
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < args.size()) {
            text += *(args.begin() + index);
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

namespace {

const char* FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return nullptr;
}

std::filesystem::path CatalogueFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = program.parent_path().parent_path() / "share" / "locale";
        if (std::filesystem::exists(installed / "de" / "LC_MESSAGES" / (std::string(kTextDomain) + ".mo"), error))
            return installed;
    }
    return VINDREL_BUILD_LOCALEDIR;
}

} // namespace

void SetUpTranslations()
{
    // Messages only: numbers keep the C locale's decimal point, which scripts and JSON readers expect.
    if (::setlocale(LC_MESSAGES, "") == nullptr) {
        // The desktop's language has no locale generated here; gettext needs only its name, and it honours
        // LANGUAGE under any locale but C.
        const char* wanted = FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
        if (wanted != nullptr && FirstSet({"LANGUAGE"}) == nullptr) {
            const std::string_view name(wanted);
            ::setenv("LANGUAGE", std::string(name.substr(0, name.find_first_of(".@"))).c_str(), 1);
        }
        ::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    ::bindtextdomain(kTextDomain, CatalogueFolder().c_str());
    ::bind_textdomain_codeset(kTextDomain, "UTF-8");
}
