// E-mail addresses in text, SHA-1 strings of text, extractive summaries,
// string switches and the ASCII test of data.
//
// This library sits above the text foundation, the services (digests) and
// the URL tests (mail strings), which it combines.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>

namespace orvix::text {

// The domain of anonymised addresses, reserved for documentation.
inline constexpr char AnonymousMailDomain[] = "example.com";

// YES when the e-mail pattern matches exactly once in the text.
bool isEmailAddress(const QString& s);
// The text without the addresses (the receiver when there are none).
QString stringByStrippingEmailAddresses(const QString& s);
// Every mail address (also "mailto:" links) replaced by the SHA-1 of its
// UTF-8 text, "@" and AnonymousMailDomain; the receiver when nothing changes.
QString stringByAnonymizingEmailAddresses(const QString& s);

// 40 lower-case hex digits of the SHA-1 of the text's UTF-8 bytes; nil when
// the text has no UTF-8 form (a lone surrogate).
QString SHA1DigestStringValue(const QString& s);
// The same over the UTF-8 bytes before the first zero byte.
QString SHA1DigestStringValuePHPCompatible(const QString& s);

// Extractive summaries: the most telling sentences (paragraphs), at most
// count of them and at most as many as the text has, in text order; nil
// when the text has no sentence (paragraph) or count is 0.
QString summarizeInSentences(const QString& s, uint64_t count);
QString summarizeInParagraphs(const QString& s, uint64_t count);

using SwitchTable = QHash<QString, std::function<void()>>;
// Runs the callback stored under s, else the default one (when given).
void switchUsing(const QString& s, const SwitchTable& table, const std::function<void()>& defaultCase = {});

// YES when no byte has its top bit set (also for empty data).
bool isAsciiString(const QByteArray& data);

}  // namespace orvix::text
