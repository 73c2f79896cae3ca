#pragma once

#include <QTranslator>

// Qt's translator over the programs' gettext catalogue: the window's tr() texts and the sentences it
// shares with vindrel-capture come from one catalogue per language. The language is gettext's, from the
// desktop's locale (SetUpTranslations).
class CatalogueTranslator : public QTranslator {
  public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};
