// Document attributes from the head of an HTML page.
//
// The head properties come from the markup readers' htmlDocumentProperties
// (keyed by lower-case names: "title", "subject", "description",
// "copyright", "company", "author", "keywords"), which a program installs
// through setHTMLDocumentPropertiesReader. Until then no property is known.
#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace orvix::text {

using HTMLDocumentPropertiesReader = std::function<QMap<QString, QString>(const QString& html)>;
void setHTMLDocumentPropertiesReader(HTMLDocumentPropertiesReader reader);

// Document attribute names.
inline const QString TitleDocumentAttribute = QStringLiteral("title");
inline const QString SubjectDocumentAttribute = QStringLiteral("subject");
inline const QString CopyrightDocumentAttribute = QStringLiteral("copyright");
inline const QString CompanyDocumentAttribute = QStringLiteral("company");
inline const QString AuthorDocumentAttribute = QStringLiteral("author");
inline const QString KeywordsDocumentAttribute = QStringLiteral("keywords");

// Nothing for a null or empty source; otherwise the properties found, the
// description standing in for a missing subject (possibly empty).
std::optional<QMap<QString, QString>> documentAttributesWithDocumentPropertiesOfHTML(const QString& html);

}  // namespace orvix::text
