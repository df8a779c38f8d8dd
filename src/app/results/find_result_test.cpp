/*
 * Checks how results are built from dictionaries and records and what is derived from them:
 * titles, resolved URLs, request flags and information lines. Most tests build a result in memory
 * and read it back, while the resolving test writes real keyed files to a temporary folder because
 * the code looks on disk. The metadata tests share a fixture that passes keyed data through a
 * record and an index, the same way createMetaDataIfNecessary() reads it.
 */
#include "app/results/find_result.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "app/results/testing/results_test_support.h"
#include "app/settings/settings.h"
#include "services/dates.h"
#include "storage/keyed_data.h"

namespace orvix::app {
namespace {

using storage::fourCharCode;

// Each row gives title, path, type mask and author with the expected row title. The rows with
// author "Ann" show that the author follows a title matching the path, is dropped when the file
// name is put in front, and stands alone when the title is empty.
TEST(FindResult, DisplayNames) {
  struct {
    const char* name;
    const char* path;
    uint32_t mask;
    const char* author;
    QString expected;
  } cases[] = {
      {"Report", "/Docs/Report.pdf", 0x10, "", u"Report.pdf (Report)"_qs},  // the path does not end with the title
      {"Report.pdf", "/Docs/Report.pdf", 0x10, "", u"Report.pdf"_qs},
      {"report.PDF", "/Docs/Report.pdf", 0x10, "", u"report.PDF"_qs},  // compared without case
      {"Report.pdf", "/Docs/Report.pdf", 0x10, "Ann", u"Report.pdf \u2014 Ann"_qs},
      {"Report", "/Docs/Report.pdf", 0x10, "Ann", u"Report.pdf (Report)"_qs},
      {"Report", "/Docs/Report.pdf", 0x200, "", u"Report"_qs},     // messages,
      {"Report", "/Docs/Report.pdf", 0x400, "", u"Report"_qs},     // contacts,
      {"Report", "/Docs/Report.pdf", 0x800, "", u"Report"_qs},     // bookmarks,
      {"Report", "/Docs/Report.pdf", 0x2000, "", u"Report"_qs},    // history
      {"Report", "/Docs/Report.pdf", 0x100000, "", u"Report"_qs},  // and sibling items never get the prefix
      {"Item", "/Db/1A2B.vx3", 0x10, "", u"Item"_qs},              // nor sibling keyed files
      {"Page", "https://h.org/page", 0x1, "", u"Page"_qs},
      {"", "/Docs/Report.pdf", 0x10, "Ann", u"Ann"_qs},
      {"", "/Docs/Report.pdf", 0x10, "", QString()},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, with the mask in hex as in the table.
    SCOPED_TRACE(testing::Message() << c.name << " " << c.path << " " << std::hex << c.mask);
    FindResultRef r = FindResult::withDictionary({{"Name", c.name}, {"Path", c.path}}, c.mask);
    // The dictionary has no author key, so the author is set separately.
    r->setAuthor(QString::fromUtf8(c.author));
    // QString equality treats null and empty alike, so the last row accepts either.
    EXPECT_EQ(r->displayName(), c.expected);
  }
}

TEST(FindResult, FromDictionary) {
  // The clock is read before and after, so the default date can be checked as a range.
  const double before = secondsSinceReferenceDate();
  FindResultRef r = FindResult::withDictionary({{"Name", "N"}, {"URL", "https://h.org/"}}, 0x40000000);
  EXPECT_GE(r->date(), before);  // no "Date": now
  EXPECT_LE(r->date(), secondsSinceReferenceDate());
  EXPECT_EQ(r->score(), 0.0);
  EXPECT_EQ(r->typeMask(), 0x40000000u);
  EXPECT_EQ(r->stringURL(), u"https://h.org/"_qs);
  EXPECT_EQ(r->documentURL(), QUrl(u"https://h.org/"_qs));

  // Here "Date" is present with value 0, which must not be replaced by the current time. 0.25 has
  // an exact float form, so the score survives the float conversion and can be compared exactly.
  FindResultRef dated = FindResult::withDictionary({{"Date", 0}, {"Score", 0.25}, {"Path", "/p"}, {"URL", "u"}}, 1);
  EXPECT_TRUE(dated->localizedDate().isNull());
  EXPECT_EQ(dated->score(), 0.25);
  EXPECT_EQ(dated->stringURL(), u"/p"_qs);  // the path wins
  EXPECT_EQ(dated->documentURL(), QUrl::fromLocalFile(u"/p"_qs));
  EXPECT_EQ(dated->description(), u"FindResult <>"_qs);

  // Compared relative to a starting count, because the results above are still alive.
  const uint64_t live = FindResult::numberOfFindResults();
  { FindResultRef more = FindResult::withDictionary({}, 1); EXPECT_EQ(FindResult::numberOfFindResults(), live + 1); }
  EXPECT_EQ(FindResult::numberOfFindResults(), live);
}

TEST(FindResult, SiblingUUIDOnlyForTheSiblingMaskExactly) {
  test_support::RecordFactory records;
  const QString url = u"/Users/a/Databases/1A2B-3C.vx3"_qs;
  // The same path is tried with three masks: the exact sibling mask gives the UUID, an unrelated
  // mask gives none, and 0x100001 gives none because of its extra bit. The last check keeps the
  // exact mask but uses a ".txt" path.
  EXPECT_EQ(FindResult::withRecord(records.record("x", url, 0x100000), 1)->UUID(), u"1A2B-3C"_qs);
  EXPECT_TRUE(FindResult::withRecord(records.record("x", url, 0x10), 1)->UUID().isEmpty());
  EXPECT_TRUE(FindResult::withRecord(records.record("x", url, 0x100001), 1)->UUID().isEmpty());
  EXPECT_TRUE(FindResult::withRecord(records.record("x", u"/a/1A2B.txt"_qs, 0x100000), 1)->UUID().isEmpty());

  storage::VesmorNeuron* record = records.record("Title", u"/a/b.txt"_qs, 0x10, 700000000);
  FindResultRef r = FindResult::withRecord(record, 0.5);
  EXPECT_EQ(r->name(), u"Title"_qs);
  EXPECT_EQ(r->URL(), u"/a/b.txt"_qs);
  EXPECT_EQ(r->date(), 700000000.0);
  EXPECT_EQ(r->score(), 0.5);
  // A record fills the URL and not the path, so stringURL() falls back to the URL here.
  EXPECT_TRUE(r->path().isEmpty());
}

TEST(FindResult, ResolvedURLsOfSiblingItems) {
  QTemporaryDir folder;
  const QString document = folder.filePath(u"doc.txt"_qs);
  // Creates an empty file, closed again when the temporary object dies. Its existence is enough,
  // as the contents are not read.
  QFile(document).open(QIODevice::WriteOnly);
  auto keyedFile = [&](const QString& name, const QString& target) {
    QByteArray data;
    storage::addString(data, target, fourCharCode("FILE"));
    QFile f(folder.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(data);
    // The file closes when the lambda returns, which writes the buffered bytes out before a result
    // reads them.
    return f.fileName();
  };
  const QString present = keyedFile(u"AA-1.vx"_qs, document);
  // This keyed file is readable, but the document it names was never created.
  const QString gone = keyedFile(u"BB-2.vx"_qs, folder.filePath(u"missing.txt"_qs));

  FindResultRef r = FindResult::withDictionary({{"Path", present}, {"UUID", "AA-1"}}, 0x100000);
  EXPECT_EQ(r->resolvedStringURL(), document);
  EXPECT_EQ(r->resolvedDocumentURL(), QUrl::fromLocalFile(document));
  FindResultRef missing = FindResult::withDictionary({{"Path", gone}, {"UUID", "BB-2"}}, 0x100000);
  EXPECT_EQ(missing->resolvedStringURL(), gone);  // the keyed file itself
  FindResultRef remote = FindResult::withDictionary({{"URL", "x-other:thing"}, {"UUID", "CC-3"}}, 0x100000);
  // With no path to open, the link is made from the UUID. QUrl lowercases hosts, so the expected
  // value is built as a QUrl too and not compared as text.
  EXPECT_EQ(remote->resolvedDocumentURL(), QUrl(u"x-pellagon-item://CC-3"_qs));
}

TEST(FindResult, IconAndPreviewFlags) {
  // 0x4000 is the image bit, one of the three in the media mask.
  FindResultRef image = FindResult::withDictionary({{"Path", "/p.png"}}, 0x4000);
  EXPECT_TRUE(image->shouldCreateIcon());
  EXPECT_FALSE(image->shouldCreateIcon());  // once
  EXPECT_TRUE(image->iconCreated());
  FindResultRef plain = FindResult::withDictionary({{"Path", "/p.txt"}}, 0x2);
  EXPECT_FALSE(plain->shouldCreateIcon());
  // The first refusal already marked the icon as handled; the second call must refuse as well.
  EXPECT_FALSE(plain->shouldCreateIcon());
  // The UUID alone is enough: neither the mask 0x2 nor the extension asks for an icon.
  FindResultRef sibling = FindResult::withDictionary({{"Path", "/p.txt"}, {"UUID", "U"}}, 0x2);
  EXPECT_TRUE(sibling->shouldCreateIcon());
  // A contact's picture is read by an icon job, once.
  FindResultRef contact = FindResult::withDictionary({{"URL", "addressbook://AB-12"}}, 0x400);
  EXPECT_EQ(contact->contactUniqueId(), "AB-12");
  EXPECT_TRUE(contact->shouldCreateIcon());
  EXPECT_FALSE(contact->shouldCreateIcon());
  EXPECT_TRUE(plain->contactUniqueId().isEmpty());

  EXPECT_TRUE(plain->shouldCreatePreview());
  EXPECT_FALSE(plain->shouldCreatePreview());
  // A null preview still ends the request and stores the icon flag.
  plain->setPreview(nullptr, true);
  EXPECT_FALSE(plain->previewCreating());
  EXPECT_TRUE(plain->previewIsIcon());
  plain->invalidatePreview();
  EXPECT_FALSE(plain->previewIsIcon());
  // The claim was released by setPreview(), so a new preview can be requested after the old one
  // was dropped.
  EXPECT_TRUE(plain->shouldCreatePreview());
}

// Runs keyed metadata through a record and its index, and returns the information line made from
// it.
class ResultMetadata : public testing::Test {
 protected:
  // A fixed zone keeps the date texts independent of the machine's own setting.
  void SetUp() override { services::setLocalTimeZone(u"Europe/Berlin"_qs); }
  QString infoOf(const QByteArray& meta, const QString& location = QString(), const QString& url = u"/a.txt"_qs) {
    FindResultRef r = FindResult::withRecord(records_.record("t", url, 0x200, 0, meta), 1);
    // Must come before the metadata is created, since the location is read then and the result is
    // computed once.
    r->setLocation(location);
    r->createMetaDataIfNecessary(&records_.vesmor());
    EXPECT_TRUE(r->metaDataCreated());
    // Kept in the fixture because the result is released on return and the tests check the author
    // afterwards.
    author_ = r->author();
    return r->info();
  }
  test_support::RecordFactory records_;
  QString author_;
};

TEST_F(ResultMetadata, InformationLines) {
  const QDateTime when = QDateTime::fromString(u"2024-03-05T10:00:00Z"_qs, Qt::ISODate);
  // Made with the same function the code uses, so the test does not depend on the wording of the
  // date format.
  const QString date = services::localizedDateDescription(when);
  // Builds keyed data from the given strings. The date goes in as MODI, the first date key looked
  // up.
  auto meta = [&](std::initializer_list<std::pair<uint32_t, QString>> strings, bool dated) {
    QByteArray m;
    for (const auto& [key, value] : strings) storage::addString(m, value, key);
    if (dated) storage::addDate(m, when, storage::KeyedKey::MODI);
    return m;
  };
  // Just the first line of the recipient is shown, followed by a comma and the date.
  EXPECT_EQ(infoOf(meta({{fourCharCode("RECI"), u"Bob <b@h.org>\nsecond line"_qs}}, true)),
            QStringLiteral("\u2192 Bob <b@h.org>, ") + date);
  // The recipient's address stands in for the missing name; without a date there is no trailing
  // comma.
  EXPECT_EQ(infoOf(meta({{fourCharCode("RADR"), u"b@h.org"_qs}}, false)), u"\u2192 b@h.org"_qs);
  EXPECT_EQ(infoOf(meta({{fourCharCode("AUTH"), u"Ann"_qs}}, true)), date);  // neither recipient nor detail
  EXPECT_EQ(author_, u"Ann"_qs);
  // AADR supplies the author when AUTH is absent, and the description is cut to its first line.
  EXPECT_EQ(infoOf(meta({{fourCharCode("AADR"), u"ann@h.org"_qs}, {fourCharCode("DESC"), u"Line one\nLine two"_qs}}, true)),
            QStringLiteral("Line one, ") + date);
  EXPECT_EQ(author_, u"ann@h.org"_qs);
  // A data URL is no detail: the next key is taken.
  EXPECT_EQ(infoOf(meta({{fourCharCode("FURL"), u"data:text/plain,x"_qs}, {fourCharCode("COPY"), u"(c) Ann"_qs}}, false)), u"(c) Ann"_qs);
  // Without metadata: the location, else the URL's display form.
  EXPECT_EQ(infoOf(QByteArray(), u"Inbox"_qs), u"Inbox"_qs);
  EXPECT_EQ(infoOf(QByteArray(), QString(), u"https://www.h.org/a/"_qs), u"h.org/a"_qs);
}

TEST_F(ResultMetadata, ComputedOnceAndNotWithoutIndex) {
  QByteArray m;
  storage::addString(m, u"first"_qs, fourCharCode("DESC"));
  FindResultRef r = FindResult::withRecord(records_.record("t", u"/a"_qs, 1, 0, m), 1);
  // Without an index nothing may be marked as done, or the next call would leave the fields empty.
  r->createMetaDataIfNecessary(nullptr);
  EXPECT_FALSE(r->metaDataCreated());
  EXPECT_TRUE(r->copyOfMeta(nullptr).isNull());
  r->createMetaDataIfNecessary(&records_.vesmor());
  EXPECT_EQ(r->info(), u"first"_qs);
  // A value set by hand shows whether the second call computes again: it would bring "first" back.
  r->setInfo(u"kept"_qs);
  r->createMetaDataIfNecessary(&records_.vesmor());
  EXPECT_EQ(r->info(), u"kept"_qs);
}

TEST(SiblingDatabasePaths, Extensions) {
  for (const char* yes : {"/a/b.vx", "/a/b.VX3", "/a/b.vxp2", "b.vx2", "b.Mw2"}) EXPECT_TRUE(isSiblingDatabasePath(QString::fromLatin1(yes))) << yes;
  // ".vx4" and ".vxp" begin like known extensions but do not end in one, and "bvx.txt" has the
  // letters in the wrong place.
  for (const char* no : {"/a/b.vx4", "/a/b.vxp", "/a/bvx.txt", ""}) EXPECT_FALSE(isSiblingDatabasePath(QString::fromLatin1(no))) << no;
  EXPECT_FALSE(isSiblingDatabasePath(QString()));
}

}  // namespace
}  // namespace orvix::app
