/*
 * Checks the presence rules of the content, its CBOR round trip and the error code for each kind
 * of malformed input. The refusal cases are mostly built as Qt CBOR maps rather than through
 * ExtractedContent, whose setters could not produce them.
 */
#include "extraction/extracted_content.h"

#include <QCborArray>
#include <QCborValue>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace orvix::extraction {
namespace {

TEST(ExtractedContent, KeysArePresentOnlyWithValues) {
  ExtractedContent c;
  EXPECT_TRUE(c.isEmpty());
  c.setString(ContentKey::Title, "Report");
  c.setString(ContentKey::Text, "");  // an empty string is a value
  c.setString(ContentKey::Author, QString());
  // Zero is a size like any other; presence depends on the optional being set.
  c.setFileSize(0);
  c.setDate(ContentKey::Creation, QDateTime());
  EXPECT_EQ(c.keys(), QStringList({"Title", "Text", "FileSize"}));
  c.setString(ContentKey::Title, QString());  // storing nothing removes the key
  EXPECT_FALSE(c.contains(ContentKey::Title));
  EXPECT_EQ(contentKeyForName("DocumentType"), std::nullopt);
  for (size_t i = 0; i < kContentKeyCount; ++i) {
    const auto key = static_cast<ContentKey>(i);
    // A name listed twice in the table would resolve to its first key and fail here for the
    // second.
    EXPECT_EQ(contentKeyForName(QString::fromLatin1(contentKeyName(key))), key);
  }
}

TEST(ExtractedContent, CborRoundTripKeepsEveryKind) {
  ExtractedContent c;
  for (size_t i = 0; i < kContentKeyCount; ++i) {
    const auto key = static_cast<ContentKey>(i);
    // The index makes the values distinct, so text landing under the wrong key shows up. The two
    // characters need two and four bytes in UTF-8, and the second is a surrogate pair in UTF-16.
    if (isStringKey(key)) c.setString(key, QStringLiteral("v-%1 \u00FC\U0001F600").arg(i));
  }
  c.setFileSize(0x7FFFFFFFFFFFull);
  // The 5 ms would be lost if dates travelled as whole seconds.
  c.setDate(ContentKey::Creation, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 5), QTimeZone::utc()));
  // Lies before 1970 and outside UTC: 20:17 at +3600 seconds is 19:17 UTC, or -14186580 epoch
  // seconds.
  c.setDate(ContentKey::Modification, QDateTime(QDate(1969, 7, 20), QTime(20, 17), QTimeZone(3600)));
  // Reading notes travel beside the dictionary, no key of it.
  c.addNote(ReadingNoteKind::Truncated, QStringLiteral("text of 9 characters cut to 4"));
  c.addNote(ReadingNoteKind::Failed, QStringLiteral("catdoc: exit status 1"));
  const QByteArray wire = c.toCbor();
  const Result<ExtractedContent> back = ExtractedContent::fromCbor(wire);
  ASSERT_TRUE(back.ok()) << back.error().description().toStdString();
  EXPECT_EQ(*back, c);
  // All keys are set, and the two notes must not raise the count.
  EXPECT_EQ(back->count(), kContentKeyCount);
  ASSERT_EQ(back->notes().size(), 2u);
  EXPECT_EQ(readingNoteLine(back->notes()[1], "/a.doc"), "Failed: /a.doc (catdoc: exit status 1)");
  EXPECT_EQ(back->date(ContentKey::Modification).toMSecsSinceEpoch(),
            QDateTime(QDate(1969, 7, 20), QTime(19, 17), QTimeZone::utc()).toMSecsSinceEpoch());
  // Dates travel as tag 1 (epoch seconds).
  const QCborMap map = QCborValue::fromCbor(wire).toMap();
  EXPECT_TRUE(map.value(QStringLiteral("Creation")).isDateTime() || map.value(QStringLiteral("Creation")).isTag());
  EXPECT_TRUE(ExtractedContent::fromCbor(ExtractedContent().toCbor()).ok());
}

TEST(ExtractedContent, DecodingRefusesWhatIsNoDictionary) {
  struct Case {
    const char* name;
    QByteArray bytes;
    int64_t code;
  };
  QCborMap unknown;
  unknown.insert(QStringLiteral("DocumentType"), QStringLiteral("x"));
  QCborMap wrongSize;
  wrongSize.insert(QStringLiteral("FileSize"), -1);
  QCborMap wrongText;
  wrongText.insert(QStringLiteral("Title"), 5);
  QCborMap wrongDate;
  wrongDate.insert(QStringLiteral("Creation"), QStringLiteral("yesterday"));
  QCborMap intKey;
  // Refused for its type before any name lookup, yet with the same code as an unknown name.
  intKey.insert(1, QStringLiteral("x"));
  QCborMap badNote;
  // The pair has the right shape, so the refusal comes from the kind name alone.
  badNote.insert(QStringLiteral("Notes"), QCborArray{QCborArray{QStringLiteral("Lost"), QStringLiteral("why")}});
  // Encodes to 11 bytes; dropping the last one cuts into "abc".
  const QByteArray good = [] {
    ExtractedContent c;
    c.setString(ContentKey::Title, "abc");
    return c.toCbor();
  }();
  const Case cases[] = {
      {"empty", QByteArray(), kNotCBOR},
      {"truncated", good.left(good.size() - 1), kNotCBOR},
      {"trailing bytes", good + QByteArray(1, '\0'), kNotCBOR},
      {"array", QCborValue(QCborArray{1, 2}).toCbor(), kNotAMap},
      {"unknown key", QCborValue(unknown).toCbor(), kUnknownKey},
      {"integer key", QCborValue(intKey).toCbor(), kUnknownKey},
      {"negative size", QCborValue(wrongSize).toCbor(), kWrongValueType},
      {"number title", QCborValue(wrongText).toCbor(), kWrongValueType},
      {"string date", QCborValue(wrongDate).toCbor(), kWrongValueType},
      {"unknown note kind", QCborValue(badNote).toCbor(), kWrongValueType},
      {"absurd length", QByteArray::fromHex("a1655469746c657b7fffffffffffffff"), kNotCBOR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ExtractedContent> r = ExtractedContent::fromCbor(c.bytes);
    // Must be an ASSERT, since the lines below read the error, which a successful result doesn't
    // have.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().domain, QString::fromLatin1(kExtractedContentErrorDomain));
  }
}

}  // namespace
}  // namespace orvix::extraction
