/*
 * Checks the contacts code from three sides: short literal cards parsed in memory, a comparison
 * with a Python vCard reader, and an address book read from a temporary folder. The parsing tests
 * go from bytes to an ABPerson and then look at its properties, its proposed name and its
 * metadata. The address book calls are static and share one folder setting for the whole process,
 * so a test that sets the folder must put it back before it ends.
 */
#include "services/contacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace orvix::services {
namespace {

// A failed parse is reported here and gives back an empty person, so the caller's later checks
// fail normally instead of reading an empty optional.
ABPerson card(const char* text) {
  std::optional<ABPerson> p = ABPerson::initWithVCardRepresentation(QByteArray(text));
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(ABPerson());
}

// Identifiers are the positions as text, so primary = 1 marks the entry with identifier "1". The
// default of -1 matches no position and leaves primaryIdentifier empty, which means no primary
// entry.
QVariant multi(std::initializer_list<QString> values, int primary = -1) {
  ABMultiValue mv;
  int i = 0;
  for (const QString& v : values) {
    mv.entries.push_back({QString::number(i), QString(), v});
    if (i == primary) mv.primaryIdentifier = QString::number(i);
    ++i;
  }
  return QVariant::fromValue(mv);
}

// The table fixes the order of fallbacks: person name, nickname, organization, then an email
// address, the primary one if marked and otherwise the first. A middle name counts only when first
// and last are both there. Flags are masked with 7: 1 puts the company in front, while 8 & 7 is 0,
// so that contact is still shown as a person.
TEST(Contacts, ProposedNameCases) {
  struct Case {
    QVariantMap props;
    QString expected;
  } cases[] = {
      {{{"First", "Ada"}, {"Last", "Lovelace"}}, "Ada Lovelace"},
      {{{"First", "Ada"}, {"Middle", "King"}, {"Last", "Lovelace"}}, "Ada King Lovelace"},
      {{{"Last", "Lovelace"}}, "Lovelace"},
      {{{"Middle", "King"}, {"First", "Ada"}}, "Ada"},
      {{{"Nickname", "Countess"}}, "Countess"},
      {{{"First", "Ada"}, {"Last", "Lovelace"}, {"Organization", "Engines"}, {"ABPersonFlags", qint64(1)}},
       "Engines - Ada Lovelace"},
      {{{"First", "Ada"}, {"Last", "Lovelace"}, {"Organization", "Engines"}, {"ABPersonFlags", qint64(8)}},
       "Ada Lovelace"},
      {{{"Organization", "Engines"}}, "Engines"},
      {{{"Email", multi({"a@x.org", "b@x.org"})}}, "a@x.org"},
      {{{"Email", multi({"a@x.org", "b@x.org"}, 1)}}, "b@x.org"},
      {{{"Email", "solo@x.org"}}, "solo@x.org"},
      {{{"Email", multi({})}}, QString()},
      {{}, QString()},
  };
  for (const Case& c : cases) {
    ABPerson p;
    for (auto it = c.props.begin(); it != c.props.end(); ++it) p.setValueForProperty(it.key(), it.value());
    EXPECT_EQ(p.proposedName(), c.expected) << c.props.keys().join(',').toStdString();
    // In Qt a null QString equals an empty one, so the comparison above cannot tell them apart.
    // Callers are promised null for a contact without a name.
    EXPECT_EQ(p.proposedName().isNull(), c.expected.isNull());
  }
}

TEST(Contacts, TextOfValues) {
  QVariantMap home{{"Street", "1 Main St"}, {"City", "Springfield"}, {"ZIP", "12345"}, {"Country", "USA"}};
  QVariantMap work{{"Street", "2 Side St"}, {"City", "Shelbyville"}};
  ABMultiValue addresses;
  addresses.entries.push_back({"0", "home", home});
  addresses.entries.push_back({"1", "work", work});
  // The postcode stands before the city on one line, and a blank line separates the addresses. The
  // second address has no postcode or country, so it gives two lines with no gaps.
  EXPECT_EQ(stringForProperty("Address", QVariant::fromValue(addresses)),
            "1 Main St\n12345 Springfield\nUSA\n\n2 Side St\nShelbyville");
  EXPECT_EQ(stringForProperty("Phone", multi({"1", "2"})), "1\n2");
  // A QVariantMap iterates in key order, so "a" comes before "b" however the map was filled.
  EXPECT_EQ(stringForProperty("Other", QVariant(QVariantMap{{"a", "x"}, {"b", "y"}})), "x\ny");
  EXPECT_EQ(stringForProperty("Note", QVariant(42)), "");
  // Even an invalid value must give an empty string that is not null.
  EXPECT_FALSE(stringForProperty("Note", QVariant()).isNull());
}

// One card mixes the features that interact: a folded line, escaped characters, a grouped label
// and repeated properties. The fold in NOTE drops the line break and the one space after it, so
// "second li" and "ne" join into "second line".
TEST(Contacts, ParsesVersion3WithFoldingEscapesAndLabels) {
  const ABPerson p = card(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;Augusta;;\r\nFN:Ada Lovelace\r\n"
      "ORG:Analytical Engines\\, Ltd;Research\r\nX-ABShowAs:COMPANY\r\n"
      "EMAIL;TYPE=INTERNET:ada@example.org\r\nEMAIL;TYPE=INTERNET,pref:countess@example.org\r\n"
      "TEL;TYPE=CELL:+44 20 7946 0000\r\n"
      "NOTE:First line\\nsecond li\r\n ne\\; done\r\n"
      "item1.URL:https\\://ada.example.org\r\nitem1.X-ABLabel:_$!<HomePage>!$_\r\n"
      "URL:https://engines.example.org\r\n"
      "X-JABBER;TYPE=HOME:ada@jabber.example.org\r\nIMPP:aim:adaaim\r\n"
      "UID:1234-ABCD\r\nREV:2020-05-06T07:08:09Z\r\nEND:VCARD\r\n");
  EXPECT_EQ(p.uniqueId(), "1234-ABCD");
  // The company comes first because of X-ABShowAs. Only the first component of ORG is used, and
  // its escaped comma does not split it.
  EXPECT_EQ(p.proposedName(), "Analytical Engines, Ltd - Ada Augusta Lovelace");
  EXPECT_EQ(p.valueForProperty("Note").toString(), "First line\nsecond line; done");
  // The shared prefix "item1" ties the HomePage label to its URL. The second URL has no label and
  // must not replace it.
  EXPECT_EQ(p.valueForProperty("HomePage").toString(), "https://ada.example.org");
  EXPECT_EQ(p.valueForProperty("Modification").toDateTime(),
            QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC));

  const QVariantMap md = p.metaData();
  // Text follows a fixed property order, not the card's: the AIM address precedes the Jabber one
  // although X-JABBER is read first. Email addresses and URLs are left out, and the text ends with
  // a newline.
  EXPECT_EQ(md.value("kMDItemTextContent").toString(),
            "Ada\nAugusta\nLovelace\nAnalytical Engines, Ltd\n+44 20 7946 0000\nadaaim\nada@jabber.example.org\n"
            "First line\nsecond line; done\n");
  // The preferred address does not move to the front; the list keeps the order of the card.
  EXPECT_EQ(md.value("kMDItemEmailAddresses").toStringList(),
            QStringList({"ada@example.org", "countess@example.org"}));
  EXPECT_EQ(md.value("kMDItemPhoneNumbers").toStringList(), QStringList({"+44 20 7946 0000"}));
  EXPECT_EQ(md.value("kMDItemInstantMessageAddresses").toStringList(),
            QStringList({"adaaim", "ada@jabber.example.org"}));
  EXPECT_EQ(md.value("kMDItemURL").toString(), "https://ada.example.org");
  EXPECT_EQ(md.value("kMDItemOrganizations").toStringList(), QStringList({"Analytical Engines, Ltd"}));
  // The pref address is the primary one.
  const ABMultiValue emails = p.valueForProperty("Email").value<ABMultiValue>();
  EXPECT_EQ(emails.primaryValue().toString(), "countess@example.org");
}

// Covers what differs from 3.0. In 2.1, types stand bare as in TEL;HOME, and a trailing "="
// continues a quoted-printable value on the next line. The bytes C3 BC must be decoded together as
// UTF-8 to give "ü".
TEST(Contacts, ParsesVersion21QuotedPrintableAndVersion4) {
  const ABPerson old = card(
      "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE:long =\nnote\nTEL;HOME;VOICE:555-1234\nEND:VCARD\n");
  EXPECT_EQ(old.proposedName(), QString::fromUtf8("Jörg Müller"));
  EXPECT_EQ(old.valueForProperty("Note").toString(), "long note");
  EXPECT_EQ(old.valueForProperty("Phone").value<ABMultiValue>().entries.at(0).label, "home");

  const ABPerson v4 = card(
      "BEGIN:VCARD\nVERSION:4.0\nKIND:org\nFN:ACME Corp\nORG:ACME Corp\n"
      "EMAIL;PREF=2:b@acme.example\nEMAIL;PREF=1:a@acme.example\n"
      "TEL;VALUE=uri;TYPE=\"work,voice\":tel:+1-555-0100\n"
      "PHOTO:data:image/png;base64,iVBORw0KGgo=\nEND:VCARD\n");
  // The card has no N, and FN equals ORG; the name must appear once, not as "ACME Corp - ACME
  // Corp".
  EXPECT_EQ(v4.proposedName(), "ACME Corp");
  // KIND:org sets the same flag value as the company marker of a 3.0 card.
  EXPECT_EQ(v4.valueForProperty("ABPersonFlags").toLongLong(), 1);
  // A lower PREF number is preferred, so PREF=1 wins although it comes second.
  EXPECT_EQ(v4.valueForProperty("Email").value<ABMultiValue>().primaryValue().toString(), "a@acme.example");
  EXPECT_EQ(v4.metaData().value("kMDItemPhoneNumbers").toStringList(), QStringList({"+1-555-0100"}));
  EXPECT_EQ(v4.valueForProperty("ImageData").toByteArray(), QByteArray("\x89PNG\r\n\x1a\n"));
}

// A card counts only when it is both closed and holds a property. "BEGIN, END" fails the second
// condition, and the unterminated FN card fails the first.
TEST(Contacts, DamagedInputGivesNoCard) {
  for (const char* text : {"", "garbage", "BEGIN:VCARD\nEND:VCARD\n", "BEGIN:VCARD\nFN:unterminated\n",
                           "END:VCARD\nBEGIN:VCARD\n", ":\n;;;\nBEGIN:VCARD\n:x\nEND:VCARD"}) {
    EXPECT_FALSE(ABPerson::initWithVCardRepresentation(QByteArray(text))) << text;
  }
  // A nested 2.1 AGENT card is not a person of its own.
  const std::vector<ABPerson> people = parseVCards(
      "BEGIN:VCARD\nFN:Boss\nAGENT:\nBEGIN:VCARD\nFN:Agent\nEND:VCARD\nEMAIL:b@x\nEND:VCARD\n");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].proposedName(), "Boss");
  EXPECT_FALSE(ABPerson::initWithContentsOfFile("/nonexistent/x.vcf"));
  EXPECT_FALSE(ABPerson::initWithContentsOfFile(QString()));
}

// Truncated cards and random bytes never crash the reader.
TEST(Contacts, TruncatedAndRandomInput) {
  // The sample packs in a quoted parameter, an escaped semicolon, soft line breaks and a data URI,
  // so that cuts and changed bytes fall inside these constructs.
  const QByteArray good =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nADR;TYPE=\"home,pref\":;;1 St\\;x;Town;;1;UK\r\n"
      "EMAIL;PREF=1:a@x.org\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\n=3D=\r\nPHOTO:data:image/png;base64,AAAA\r\n"
      "END:VCARD\r\n";
  // The bound is inclusive, so the prefixes run from no bytes up to the whole card.
  for (qsizetype n = 0; n <= good.size(); ++n) {
    for (const ABPerson& p : parseVCards(good.left(n))) {
      (void)p.proposedName();
      (void)p.metaData();
    }
  }
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    QByteArray bytes = good;
    for (int k = 0; k < 8; ++k) {
      // Unsigned arithmetic wraps around by definition, so the overflow here is well defined.
      seed = seed * 1103515245u + 12345u;
      // The position comes from the whole seed and the new byte from bits 16 to 23. Positions may
      // repeat, so a round changes at most eight bytes.
      bytes[qsizetype(seed % uint32_t(bytes.size()))] = char(seed >> 16);
    }
    for (const ABPerson& p : parseVCards(bytes)) (void)p.metaData();
  }
  // The unchanged sample must still yield its card, so the soft break at the end of NOTE must not
  // swallow the END line.
  EXPECT_EQ(parseVCards(good).size(), 1u);
}

// The RFC 2426 and RFC 6350 examples, read by python3-vobject as the peer.
TEST(Contacts, RfcExamplesAgreeWithVobject) {
  // The first two cards write "vCard" in mixed case and have no N. The second address holds "
  // 94043" with a leading space, and the third has an extended address before the street.
  const QByteArray examples =
      "BEGIN:vCard\r\nVERSION:3.0\r\nFN:Frank Dawson\r\nORG:Lotus Development Corporation\r\n"
      "ADR;TYPE=WORK,POSTAL,PARCEL:;;6544 Battleford Drive\r\n ;Raleigh;NC;27613-3502;U.S.A.\r\n"
      "TEL;TYPE=VOICE,MSG,WORK:+1-919-676-9515\r\nTEL;TYPE=FAX,WORK:+1-919-676-9564\r\n"
      "EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com\r\nEMAIL;TYPE=INTERNET:fdawson@earthlink.net\r\n"
      "URL:http://home.earthlink.net/~fdawson\r\nEND:vCard\r\n"
      "BEGIN:vCard\r\nVERSION:3.0\r\nFN:Tim Howes\r\nORG:Netscape Communications Corp.\r\n"
      "ADR;TYPE=WORK:;;501 E. Middlefield Rd.;Mountain View;\r\n CA; 94043;U.S.A.\r\n"
      "TEL;TYPE=VOICE,MSG,WORK:+1-415-937-3419\r\nTEL;TYPE=FAX,WORK:+1-415-528-4164\r\n"
      "EMAIL;TYPE=INTERNET:howes@netscape.com\r\nEND:vCard\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Simon Perreault\r\nN:Perreault;Simon;;;ing. jr,M.Sc.\r\n"
      "BDAY:--0203\r\nANNIVERSARY:20090808T1430-0500\r\nGENDER:M\r\nLANG;PREF=1:fr\r\nLANG;PREF=2:en\r\n"
      "ORG;TYPE=work:Viagenie\r\nADR;TYPE=work:;Suite D2-630;2875 Laurier;\r\n Quebec;QC;G1V 2M2;Canada\r\n"
      "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\r\n"
      "TEL;VALUE=uri;TYPE=\"work,cell,voice,video,text\":tel:+1-418-262-6501\r\n"
      "EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\nGEO;TYPE=work:geo:46.772673,-71.282945\r\n"
      "KEY;TYPE=work;VALUE=uri:\r\n http://www.viagenie.ca/simon.perreault/simon.asc\r\nTZ:-0500\r\n"
      "URL;TYPE=home:http://nomis80.org\r\nEND:VCARD\r\n";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("examples.vcf");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(examples);
  // Closing writes out the buffered bytes; the Python process opens the same path and must find
  // the complete file.
  f.close();

  const char* script = R"PY(
import json, sys, vobject
out = []
for c in vobject.readComponents(open(sys.argv[1]).read()):
    def vals(name):
        return [l.value for l in c.contents.get(name, [])]
    adr = [{"street": a.value.street, "city": a.value.city, "region": a.value.region,
            "code": a.value.code, "country": a.value.country} for a in c.contents.get("adr", [])]
    n = c.contents.get("n")
    out.append({"fn": c.fn.value, "given": n[0].value.given if n else "", "family": n[0].value.family if n else "",
                "email": vals("email"), "tel": vals("tel"), "url": vals("url"),
                "org": [o.value[0] for o in c.contents.get("org", [])], "adr": adr})
print(json.dumps(out))
)PY";
  QProcess python;
  // The arguments go to the process as a list without a shell, so the script needs no quoting.
  // With -c, the path arrives as sys.argv[1].
  python.start("/usr/bin/python3", {"-c", script, path});
  ASSERT_TRUE(python.waitForFinished(60000));
  // A missing vobject module ends up here as a nonzero exit code, with Python's message shown.
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QJsonArray peer = QJsonDocument::fromJson(python.readAllStandardOutput()).array();

  const std::vector<ABPerson> mine = parseVCards(examples);
  // Both counts are asserted before the loop, which indexes the two lists by the same position.
  ASSERT_EQ(mine.size(), 3u);
  ASSERT_EQ(peer.size(), 3);
  // Brings the peer's values into the form of the metadata. With stripTel,
  // "tel:+1-418-656-9254;ext=102" becomes "+1-418-656-9254;ext=102"; the extension stays.
  auto strings = [](const QJsonValue& v, bool stripTel) {
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
      QString s = e.toString().trimmed();
      if (stripTel && s.startsWith("tel:")) s = s.mid(4);
      out.append(s);
    }
    return out;
  };
  for (int i = 0; i < 3; ++i) {
    const QJsonObject o = peer[i].toObject();
    const ABPerson& p = mine[size_t(i)];
    SCOPED_TRACE(o.value("fn").toString().toStdString());
    const QVariantMap md = p.metaData();
    EXPECT_EQ(md.value("kMDItemEmailAddresses").toStringList(), strings(o.value("email"), false));
    EXPECT_EQ(md.value("kMDItemPhoneNumbers").toStringList(), strings(o.value("tel"), true));
    EXPECT_EQ(md.value("kMDItemOrganizations").toStringList(), strings(o.value("org"), false));
    // value(0) gives an empty string when the list is empty, as for the second card, which has no
    // URL.
    EXPECT_EQ(md.value("kMDItemURL").toString(), strings(o.value("url"), false).value(0));
    // Without N there are no name parts to compare, so the shown name must equal FN, even though
    // these cards also have an ORG.
    if (!o.value("family").toString().isEmpty()) {
      EXPECT_EQ(p.valueForProperty("First").toString(), o.value("given").toString());
      EXPECT_EQ(p.valueForProperty("Last").toString(), o.value("family").toString());
    } else {
      EXPECT_EQ(p.proposedName(), o.value("fn").toString());
    }
    const QJsonObject adr = o.value("adr").toArray().at(0).toObject();
    // valueAtIndex does not check its index, so an example added here needs at least one ADR.
    const QVariantMap mineAdr = p.valueForProperty("Address").value<ABMultiValue>().valueAtIndex(0).toMap();
    EXPECT_EQ(mineAdr.value("City").toString(), adr.value("city").toString().trimmed());
    EXPECT_EQ(mineAdr.value("State").toString(), adr.value("region").toString().trimmed());
    // Only the peer's side is trimmed, so the parser itself must have removed the space in "
    // 94043".
    EXPECT_EQ(mineAdr.value("ZIP").toString(), adr.value("code").toString().trimmed());
    EXPECT_EQ(mineAdr.value("Country").toString(), adr.value("country").toString().trimmed());
    // Only the end is compared, which leaves room for the extended address, such as "Suite
    // D2-630", in front of the street.
    EXPECT_TRUE(mineAdr.value("Street").toString().endsWith(adr.value("street").toString().trimmed()));
  }
}

// Builds a new folder for each test, with two cards in one file, one card in a subfolder, and a
// text file that must be ignored.
class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // QFile does not create directories, so the subfolder must exist before a card is written into
    // it.
    QDir(dir_.path()).mkpath("sub");
    write("a.vcf",
          "BEGIN:VCARD\nVERSION:3.0\nUID:uid-a\nN:One;Anna\nEMAIL:Anna@Example.org\n"
          "PHOTO;ENCODING=b;TYPE=JPEG:AAEC\nEND:VCARD\n"
          "BEGIN:VCARD\nVERSION:3.0\nN:Two;Ben\nEMAIL:ben@example.org\nEND:VCARD\n");
    // The upper-case extension and the subfolder together check that the search ignores case and
    // descends.
    write("sub/c.VCARD", "BEGIN:VCARD\nVERSION:4.0\nUID:uid-c\nFN:Cara Three\nORG:Circle\nEND:VCARD\n");
    // The content is a proper card; only the extension keeps it out of the address book.
    write("notes.txt", "BEGIN:VCARD\nUID:not-a-card-file\nFN:X\nEND:VCARD\n");
    // Setting the folder also drops loaded cards and cached "me" values, so nothing carries over
    // from an earlier test.
    AddressBook::setContactsFolder(dir_.path());
  }
  // Runs before dir_ is destroyed and its folder removed, so the address book does not keep
  // pointing at a deleted path.
  void TearDown() override { AddressBook::setContactsFolder(QString()); }
  // The QFile is closed when it goes out of scope, so the bytes are on file when the function
  // returns.
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QTemporaryDir dir_;
};

TEST_F(AddressBookTest, ReadsTheFolder) {
  const std::vector<ABPerson> people = AddressBook::people();
  ASSERT_EQ(people.size(), 3u);
  QStringList names;
  for (const ABPerson& p : people) {
    names.append(p.proposedName());
    // None of the cards states a creation date, so this one has to come from the file.
    EXPECT_TRUE(p.valueForProperty("Creation").toDateTime().isValid());
    EXPECT_TRUE(p.valueForProperty("Modification").toDateTime().isValid());
  }
  // The order is part of the check: cards in file order, and the top folder's file before the
  // subfolder's.
  EXPECT_EQ(names, QStringList({"Anna One", "Ben Two", "Cara Three"}));
  // A card without UID gets one that stays the same from read to read.
  const QString benId = people[1].uniqueId();
  EXPECT_TRUE(benId.startsWith("file-"));
  EXPECT_EQ(AddressBook::people()[1].uniqueId(), benId);
  EXPECT_EQ(AddressBook::proposedNameForUniqueId(benId), "Ben Two");

  EXPECT_EQ(AddressBook::uniqueIdForEmail("anna@example.org"), "uid-a");
  EXPECT_TRUE(AddressBook::uniqueIdForEmail("nobody@example.org").isNull());
  // An empty address must match nobody, not even the card that has no EMAIL.
  EXPECT_TRUE(AddressBook::uniqueIdForEmail(QString()).isNull());
  // The length is given because the data starts with a zero byte, where a plain C string would end
  // at once.
  EXPECT_EQ(AddressBook::thumbnailDataForUniqueId("uid-a"), QByteArray("\x00\x01\x02", 3));
  EXPECT_TRUE(AddressBook::thumbnailDataForUniqueId("uid-c").isNull());
  EXPECT_TRUE(AddressBook::thumbnailDataForUniqueId("no-such-id").isNull());
  EXPECT_FALSE(AddressBook::contactForUniqueId(QString()));
  // This holds as long as the user's defaults name none of these cards as the own one.
  EXPECT_FALSE(AddressBook::meContact());
  EXPECT_TRUE(AddressBook::myEmailAddresses().isEmpty());
  // The full name comes from the system account, so it is there even without an own card.
  EXPECT_FALSE(AddressBook::myFullName().isEmpty());
}

TEST(AddressBookMissing, AMissingFolderHasNoPeople) {
  AddressBook::setContactsFolder("/nonexistent/contacts");
  EXPECT_TRUE(AddressBook::people().empty());
  EXPECT_TRUE(AddressBook::proposedNameForUniqueId("x").isNull());
  // There is no fixture here to restore the folder, so the test does it itself.
  AddressBook::setContactsFolder(QString());
}

}  // namespace
}  // namespace orvix::services
