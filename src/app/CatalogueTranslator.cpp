#include "app/CatalogueTranslator.h"

#include "platform/Translate.h"

QString CatalogueTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    if (sourceText == nullptr || *sourceText == '\0')
        return {};
    const char* translated = Tr(sourceText);
    // An empty answer lets Qt keep the source text.
    return translated == sourceText ? QString() : QString::fromUtf8(translated);
}
