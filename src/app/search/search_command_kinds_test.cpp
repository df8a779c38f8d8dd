// Words a user looks for, through the real programs: a folder of files made
// by real tools, indexed by the real robot (with its extraction helper) into
// the application's data folder, then searched with
// `orvixvesmornollet --search`, each in its own XDG folders.
//
// - Media metadata: HEIC and AVIF photos, MP4, Matroska and WebM videos,
//   Opus, GIF comments, PNG text chunks and fonts, each with a word of its
//   own in its metadata.
// - Chinese and Japanese words inside sentences ("東京都" in
//   "東京都に桜が咲いた", "北京" in "北京是中国的首都"), in UTF-8 and in
//   Shift_JIS, EUC-JP, GB 18030 and Big5, as plain text and as HTML with a
//   meta charset; and found wherever they stand (上海 in 上海市, 서울 in
//   서울특별시는, 目录 in "nmh目录"), a compound (環境変数) answering only
//   the files that hold it.
// - Characters beyond the BMP (𠮷 and 𨋢 of the ideograph extensions, 😀,
//   𝒜), typed and as character references, kept in the stored text, and
//   the ideographs found as typed.
// - Text in other forms, in a folder of its own (SearchCommandTexts):
//   UTF-16 files with a byte-order mark (little- and big-endian, also with
//   one lone surrogate) and without one (Latin, Russian, Greek, Japanese;
//   XML and a page declaring UTF-16; UTF-16 appended to a UTF-8 log);
//   Tinderbox notes in CDATA and cut short; a mail whose subject splits an
//   emoji over two encoded words; RTF titles in Chinese and beyond the BMP
//   as LibreOffice writes them; 𝒜 in a proximity query.
#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

#include <QDir>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "storage/keyed_data.h"
#include "storage/url_storage.h"

namespace {

const QString kApp = QStringLiteral(ORVIX_APP_EXECUTABLE);
const QString kRobot = QStringLiteral(ORVIX_ROBOT_EXECUTABLE);

struct ProgramRun {
  int status = -1;
  QString out, err;
};

ProgramRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {},
        const QByteArray& input = {}, int timeoutMs = 120000) {
  QProcess p;
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  p.start(program, args);
  ProgramRun r;
  if (!p.waitForStarted(30000)) return r;
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// A tool that makes a fixture; its failure fails the test with its output.
#define MAKE(program, ...)                                                               \
  do {                                                                                   \
    const ProgramRun made = run(QStringLiteral(program), QStringList{__VA_ARGS__});             \
    ASSERT_EQ(made.status, 0) << program << ": " << made.err.toStdString();               \
  } while (false)

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class SearchCommandKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new QTemporaryDir;
    ASSERT_TRUE(home_->isValid());
    docs_ = home_->filePath(QStringLiteral("docs"));
    ASSERT_TRUE(QDir().mkpath(docs_));
    makeMediaFiles();
    makeAsianFiles();
    makeBeyondTheBmpFiles();
    indexWithTheRobot();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  static QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_->filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_->filePath(QStringLiteral("runtime")));
    return env;
  }

  static void makeMediaFiles() {
    const QString png = home_->filePath(QStringLiteral("source.png"));
    const QString jpeg = home_->filePath(QStringLiteral("source.jpg"));
    MAKE("convert", "-size", "16x16", "xc:orange", png);
    MAKE("convert", "-size", "16x16", "xc:orange", jpeg);
    const QString heic = docs_ + QStringLiteral("/dune.heic"), avif = docs_ + QStringLiteral("/marsh.avif");
    MAKE("heif-enc", "-o", heic, jpeg);
    MAKE("exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Marram Dune", "-XMP-dc:Subject=sandpiperheic", heic);
    MAKE("heif-enc", "-A", "-o", avif, jpeg);  // the AV1 encoder aborts on a PNG
    MAKE("exiftool", "-q", "-overwrite_original", "-EXIF:ImageDescription=curlewavif over the marsh", avif);
    const QStringList video = {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2:r=5"};
    MAKE("ffmpeg", video + QStringList{"-metadata", "title=Ferry Crossing", "-metadata", "comment=wakegullmp",
                                       docs_ + QStringLiteral("/ferry.mp4")});
    MAKE("ffmpeg", video + QStringList{"-metadata", "artist=Idris Lockkeepermkv", docs_ + QStringLiteral("/lock.mkv")});
    MAKE("ffmpeg", video + QStringList{"-c:v", "libvpx", "-metadata", "title=Tidemillwebm",
                                       docs_ + QStringLiteral("/mill.webm")});
    MAKE("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "0.2",
                               "-c:a", "libopus", "-metadata", "comment=pilotlogopus",
                               docs_ + QStringLiteral("/radio.opus")});
    MAKE("convert", "-size", "16x16", "xc:teal", "-set", "comment", "weathervanegif on the barn",
         docs_ + QStringLiteral("/barn.gif"));
    const QString titled = docs_ + QStringLiteral("/harbour.png");
    ASSERT_TRUE(QFile::copy(png, titled));
    MAKE("exiftool", "-q", "-overwrite_original", "-PNG:Title=Harbourmasterpng", titled);
    MAKE("/usr/bin/python3", "-c",
         "import sys\n"
         "from fontTools.fontBuilder import FontBuilder\n"
         "from fontTools.pens.ttGlyphPen import TTGlyphPen\n"
         "fb = FontBuilder(1000, isTTF=True)\n"
         "fb.setupGlyphOrder(['.notdef'])\n"
         "fb.setupCharacterMap({})\n"
         "fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph()})\n"
         "fb.setupHorizontalMetrics({'.notdef': (500, 0)})\n"
         "fb.setupHorizontalHeader(ascent=800, descent=-200)\n"
         "fb.setupNameTable({'familyName': 'Quillmarshttf', 'styleName': 'Bold'})\n"
         "fb.setupOS2()\n"
         "fb.setupPost()\n"
         "fb.save(sys.argv[1])\n",
         docs_ + QStringLiteral("/quill.ttf"));
  }

  // Each text in UTF-8 (plain and HTML) and in legacy code pages written by
  // iconv, plain and as HTML whose meta element names the code page.
  static void makeAsianFiles() {
    const QString japanese = QStringLiteral("東京都に桜が咲いた。今年の春は早く、公園には多くの人が集まっています。"
                                            "私たちは毎日写真を撮りに行きました。");
    const QString chinese = QStringLiteral("北京是中国的首都。这个城市有很多历史建筑，每年都有很多游客来这里参观。"
                                           "我们明天去看长城。");
    const QString traditional = QStringLiteral("北京是中國的首都。這個城市有很多歷史建築，每年都有很多遊客來這裡參觀。"
                                               "我們明天去看長城。");
    const struct {
      const char* name;
      QString text;
      const char* encoding;  // iconv's name; null: UTF-8
    } files[] = {
        {"ja-utf8", japanese, nullptr},      {"ja-sjis", japanese, "SHIFT_JIS"}, {"ja-eucjp", japanese, "EUC-JP"},
        {"zh-utf8", chinese, nullptr},       {"zh-gb18030", chinese, "GB18030"}, {"zh-big5", traditional, "BIG5"},
        // Words inside longer dictionary words, before Korean particles,
        // touching Latin letters or digits, a spelling variant, and the two
        // parts of a compound standing apart.
        {"zh-cities-gb18030", chinese + QStringLiteral("我住在上海市。他去了南京市和成都市，明年去杭州市。"), "GB18030"},
        {"zh-taipei-big5", traditional + QStringLiteral("我住在臺北市。"), "BIG5"},
        {"ko-utf8", QStringLiteral("서울특별시는 대한민국의 수도이다. 한강이 도시를 가로지른다."), nullptr},
        {"zh-mixed", QStringLiteral("请打开nmh目录查看。运行初始化目录dir命令。在4.0软件包中的文件。"), nullptr},
        {"zh-apart", QStringLiteral("这个软件很好用。你的包裹到了。"), nullptr},
        {"ja-dir", QStringLiteral("このディレクトリーを開きます。"), nullptr},
        {"ja-env", QStringLiteral("環境変数を設定します。"), nullptr},
        {"ja-env-apart", QStringLiteral("環境を整えてから変数を設定します。"), nullptr},
        {"ja-env-far", QStringLiteral("環境変数 %1 遠足").arg(QStringLiteral("filler ").repeated(80)), nullptr},
        // Order and distance beside Asian words, a word after digits, a
        // one-character word inside a sentence, two words joined.
        {"ja-sakura-first", QStringLiteral("桜が東京都で咲いた。"), nullptr},
        {"ja-env-words", QStringLiteral("環境の設定を直してから変数を使う。"), nullptr},
        {"ja-env-distant",
         QStringLiteral("環境について説明します。ここでは多くの事柄を長く詳しく書いていきますので最後まで読んでください。"
                        "変数"),
         nullptr},
        {"zh-release", QStringLiteral("新版本2024年发布。"), nullptr},
        {"ja-last", QStringLiteral("最後に桜の話をします。"), nullptr},
        {"ja-route", QStringLiteral("東京大阪間の新幹線。"), nullptr},
    };
    for (const auto& f : files) {
      texts_[QString::fromLatin1(f.name)] = f.text;
      for (bool html : {false, true}) {
        const QString charset = f.encoding ? QString::fromLatin1(f.encoding) : QStringLiteral("UTF-8");
        const QString content =
            html ? QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"%1\"><title>%2</title></head>"
                                  "<body><p>%3</p></body></html>\n")
                       .arg(charset, QString::fromLatin1(f.name), f.text)
                 : f.text + u'\n';
        const QString path = docs_ + u'/' + QString::fromLatin1(f.name) + (html ? QStringLiteral(".html") : QStringLiteral(".txt"));
        if (!f.encoding) {
          ASSERT_TRUE(writeFile(path, content.toUtf8()));
          continue;
        }
        QProcess iconv;
        iconv.start(QStringLiteral("iconv"), {"-f", "UTF-8", "-t", charset});
        ASSERT_TRUE(iconv.waitForStarted());
        iconv.write(content.toUtf8());
        iconv.closeWriteChannel();
        ASSERT_TRUE(iconv.waitForFinished());
        ASSERT_EQ(iconv.exitCode(), 0) << iconv.readAllStandardError().toStdString();
        ASSERT_TRUE(writeFile(path, iconv.readAllStandardOutput()));
      }
    }
  }

  // 𠮷 (U+20BB7) and 𨋢 (U+282E2), ideographs of CJK Extension B, 😀
  // (U+1F600) and 𝒜 (U+1D49C): typed in UTF-8 text, and as hexadecimal and
  // decimal character references in HTML.
  static void makeBeyondTheBmpFiles() {
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/beyond.txt"),
                          QStringLiteral("\U00020BB7野家で 電梯\U000282E2 kept \U0001F600 and \U0001D49C beside.\n").toUtf8()));
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/beyond-refs.html"),
                          "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>beyond refs</title></head><body>"
                          "<p>&#x20BB7;野家で and &#134071;田 電梯&#x282E2; kept &#x1F600; and &#x1D49C; beside.</p>"
                          "</body></html>\n"));
  }

  // The text the robot stored for the file of the fixture folder.
  static QString storedText(const QString& name) {
    orvix::storage::URLStorage pages(home_->filePath(QStringLiteral("data/ORVIXvesmor Nollet/Sites")), QStringLiteral("Vesmor"),
                              true, orvix::storage::KeyedKey::URL, 1);
    const std::optional<QByteArray> record = pages.dataForURL(docs_ + u'/' + name);
    return record ? orvix::storage::stringForKey(*record, orvix::storage::fourCharCode("TEXT")) : QString();
  }

  // As the application has it run: its data folder, every kind of file on.
  static void indexWithTheRobot() {
    const QString data = home_->filePath(QStringLiteral("data/ORVIXvesmor Nollet"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(home_->filePath(QStringLiteral("runtime"))));
    QFile::setPermissions(home_->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString keys;
    for (const char* key :
         {"IndexDocuments", "IndexWebPages", "IndexImages", "IndexAudio", "IndexVideo", "IndexMessages"})
      keys += QStringLiteral("<key>%1</key><true/>").arg(QLatin1String(key));
    const QString cfg = data + QStringLiteral("/default.plist");
    ASSERT_TRUE(writeFile(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                              "<key>BaseDirectory</key><string>%1</string>"
                                              "<key>Folder</key><array><string>%2</string></array>%3"
                                              "</dict></plist>\n")
                                   .arg(data.toHtmlEscaped(), docs_.toHtmlEscaped(), keys)
                                   .toUtf8()));
    cfg_ = cfg;
    const ProgramRun robot = run(kRobot, {QStringLiteral("-cfg=") + cfg, "-query", "-index"}, environment());
    robotErr_ = robot.err;
    ASSERT_EQ(robot.status, 0) << robot.err.toStdString();
  }

  // The files `--search query` lists.
  static QStringList found(const QString& query) {
    const ProgramRun r = run(kApp, {"--search", query}, environment(), {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    QStringList names;
    for (const QString& line : r.out.split(u'\n')) {
      const qsizetype open = line.lastIndexOf(u'<');
      if (open >= 0 && line.endsWith(u'>')) names << QFileInfo(line.mid(open + 1).chopped(1)).fileName();
    }
    return names;
  }

  // The fixtures whose text holds the string, as `grep -l` finds it in their
  // UTF-8 form.
  static QStringList holding(const QString& string) {
    QStringList names;
    for (auto it = texts_.cbegin(); it != texts_.cend(); ++it)
      if (it.value().contains(string)) names << it.key();
    return names;
  }

  static QTemporaryDir* home_;
  static QMap<QString, QString> texts_;
  static QString docs_;
  static QString robotErr_;
  static QString cfg_;
};

QTemporaryDir* SearchCommandKinds::home_ = nullptr;
QMap<QString, QString> SearchCommandKinds::texts_;
QString SearchCommandKinds::docs_;
QString SearchCommandKinds::robotErr_;
QString SearchCommandKinds::cfg_;

TEST_F(SearchCommandKinds, MediaMetadataWordsFindTheirFiles) {
  const struct {
    const char* word;
    const char* file;
  } rows[] = {
      {"sandpiperheic", "dune.heic"}, {"Marram", "dune.heic"},         {"curlewavif", "marsh.avif"},
      {"wakegullmp", "ferry.mp4"},    {"Ferry", "ferry.mp4"},          {"Lockkeepermkv", "lock.mkv"},
      {"Tidemillwebm", "mill.webm"},  {"pilotlogopus", "radio.opus"},  {"weathervanegif", "barn.gif"},
      {"Harbourmasterpng", "harbour.png"}, {"Quillmarshttf", "quill.ttf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_TRUE(found(QString::fromUtf8(row.word)).contains(QLatin1String(row.file))) << robotErr_.toStdString();
  }
  EXPECT_FALSE(robotErr_.contains(QStringLiteral("Failed:"))) << robotErr_.toStdString();
}

TEST_F(SearchCommandKinds, ChineseAndJapaneseWordsInsideSentences) {
  const QStringList forms = {"txt", "html"};
  const struct {
    const char* word;
    QStringList files;
  } rows[] = {
      {"東京都", {"ja-utf8", "ja-sjis", "ja-eucjp"}},
      {"北京", {"zh-utf8", "zh-gb18030", "zh-big5"}},
      {"首都", {"zh-utf8", "zh-gb18030", "zh-big5"}},
      {"桜", {"ja-utf8", "ja-sjis", "ja-eucjp"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    const QStringList names = found(QString::fromUtf8(row.word));
    for (const QString& file : row.files)
      for (const QString& form : forms) EXPECT_TRUE(names.contains(file + u'.' + form)) << file.toStdString() << "." << form.toStdString();
    // Nothing of the other language.
    for (const QString& name : names) EXPECT_EQ(name.left(2), row.files.first().left(2)) << name.toStdString();
  }
  // A whole sentence is found too, and a word that is no word of the
  // sentences is not.
  EXPECT_TRUE(found(QStringLiteral("東京都に桜が咲いた")).contains(QStringLiteral("ja-sjis.txt")));
  EXPECT_TRUE(found(QStringLiteral("名古屋")).isEmpty());
}

// A word is found wherever its characters stand together (inside a longer
// dictionary word, before a particle, touching Latin letters or digits, in a
// spelling variant), in its file's own code page, and a compound word
// answers only the files that hold it, never those holding its parts apart.
// BEFORE and AFTER keep the order, and NEAR counts an Asian character as a
// word.
TEST_F(SearchCommandKinds, AsianWordsFoundWhereverTheyStandAndOnlyThere) {
  const struct {
    const char* word;
    QStringList files;  // exactly the files that hold it, in both forms
    const char* grep = nullptr;  // the text whose holders the files are too
  } rows[] = {
      {"上海", {"zh-cities-gb18030"}},
      {"南京", {"zh-cities-gb18030"}},
      {"成都", {"zh-cities-gb18030"}},
      {"杭州", {"zh-cities-gb18030"}},
      {"臺北", {"zh-taipei-big5"}},
      {"서울", {"ko-utf8"}},
      {"대한민국", {"ko-utf8"}},
      {"目录", {"zh-mixed"}},
      {"软件包", {"zh-mixed"}},
      {"ディレクトリ", {"ja-dir"}},
      {"環境変数", {"ja-env", "ja-env-far"}},
      // Proximity counts the places of the whole word.
      {"環境変数 NEAR 設定", {"ja-env"}},
      {"設定 NEAR 環境変数", {"ja-env"}},
      {"環境変数 NEAR 遠足", {}},
      // One character inside a longer word or a sentence, a word after
      // digits, wildcards of any length (beside Asian text they add nothing).
      {"市", {"zh-utf8", "zh-gb18030", "zh-big5", "zh-cities-gb18030", "zh-taipei-big5"}, "市"},
      {"桜", {"ja-utf8", "ja-sjis", "ja-eucjp", "ja-sakura-first", "ja-last"}, "桜"},
      {"2024年", {"zh-release"}, "2024年"},
      {"東京都*", {"ja-utf8", "ja-sjis", "ja-eucjp", "ja-sakura-first"}, "東京都"},
      {"软件包*", {"zh-mixed"}, "软件包"},
      {"東京*", {"ja-utf8", "ja-sjis", "ja-eucjp", "ja-sakura-first", "ja-route"}, "東京"},
      {"*京都", {"ja-utf8", "ja-sjis", "ja-eucjp", "ja-sakura-first"}, "京都"},
      // A phrase of words standing joined.
      {"\"東京 大阪\"", {"ja-route"}, "東京大阪"},
      // The order beside Asian words, as beside English ones.
      {"東京都 BEFORE 桜", {"ja-utf8", "ja-sjis", "ja-eucjp"}},
      {"桜 BEFORE 東京都", {"ja-sakura-first"}},
      {"東京都 AFTER 桜", {"ja-sakura-first"}},
      {"桜 AFTER 東京都", {"ja-utf8", "ja-sjis", "ja-eucjp"}},
      // NEAR counts each Asian character as a word: 7 words (9
      // characters) apart are near, 40 characters are not.
      {"環境 NEAR 変数", {"ja-env", "ja-env-apart", "ja-env-far", "ja-env-words"}},
      {"変数 NEAR 環境", {"ja-env", "ja-env-apart", "ja-env-far", "ja-env-words"}},
      {"環境 NEAR/3 変数", {"ja-env", "ja-env-far"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    QStringList expected;
    for (const QString& file : row.files) expected << file + QStringLiteral(".txt") << file + QStringLiteral(".html");
    expected.sort();
    QStringList names = found(QString::fromUtf8(row.word));
    names.sort();
    EXPECT_EQ(names.join(u' ').toStdString(), expected.join(u' ').toStdString());
    if (row.grep) {
      QStringList grep = holding(QString::fromUtf8(row.grep)), wanted = row.files;
      grep.sort();
      wanted.sort();
      EXPECT_EQ(grep, wanted) << "the row's files are not those holding " << row.grep;
    }
  }
  // The parts of a compound are words of their own.
  EXPECT_TRUE(found(QStringLiteral("環境")).contains(QStringLiteral("ja-env-apart.txt")));
  EXPECT_TRUE(found(QStringLiteral("软件")).contains(QStringLiteral("zh-apart.txt")));
}

// Characters beyond the BMP stay in the stored text, typed or as
// references, and the ideographs among them are Asian characters like the
// others: each found as typed, alone or beside its neighbours.
TEST_F(SearchCommandKinds, CharactersBeyondTheBmpAreKeptAndFound) {
  const QString yoshi = QStringLiteral("\U00020BB7"), lift = QStringLiteral("\U000282E2");
  const QString smile = QStringLiteral("\U0001F600"), script = QStringLiteral("\U0001D49C");
  const struct {
    const char* file;
    QStringList held;
  } stored[] = {
      {"beyond.txt", {yoshi + QStringLiteral("野家で"), QStringLiteral("電梯") + lift, smile, script}},
      {"beyond-refs.html",
       {yoshi + QStringLiteral("野家で"), yoshi + QStringLiteral("田"), QStringLiteral("電梯") + lift, smile, script}},
  };
  for (const auto& row : stored) {
    const QString text = storedText(QString::fromLatin1(row.file));
    for (const QString& held : row.held)
      EXPECT_TRUE(text.contains(held)) << row.file << " lacks " << held.toStdString() << " in \"" << text.toStdString()
                                       << "\"";
  }
  const struct {
    QString word;
    QStringList files;
  } rows[] = {
      {yoshi, {"beyond-refs.html", "beyond.txt"}},
      {lift, {"beyond-refs.html", "beyond.txt"}},
      {yoshi + QStringLiteral("野家"), {"beyond-refs.html", "beyond.txt"}},
      {QStringLiteral("電梯") + lift, {"beyond-refs.html", "beyond.txt"}},
      {yoshi + QStringLiteral("田"), {"beyond-refs.html"}},
      {script, {"beyond-refs.html", "beyond.txt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word.toStdString());
    QStringList names = found(row.word);
    names.sort();
    EXPECT_EQ(names.join(u' ').toStdString(), row.files.join(u' ').toStdString());
  }
}

// An index made before Asian words were divided (its build settings are
// another robot's) is not updated in place: the next run builds it whole,
// and its words are found.
TEST_F(SearchCommandKinds, AnIndexOfUndividedWordsIsBuiltWhole) {
  const QString data = home_->filePath(QStringLiteral("data/ORVIXvesmor Nollet"));
  QFile build(data + QStringLiteral("/Index/Vesmor.build"));
  ASSERT_TRUE(build.open(QIODevice::ReadOnly));
  QByteArray text = build.readAll();
  build.close();
  const qsizetype at = text.indexOf("\nsettings ");
  ASSERT_GT(at, 0);
  text.replace(at + 10, 64, QByteArray(64, '0'));
  ASSERT_TRUE(writeFile(build.fileName(), text));
  ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/ja-new.txt"), QStringLiteral("京都に雪が降った。\n").toUtf8()));
  const ProgramRun robot = run(kRobot, {QStringLiteral("-cfg=") + cfg_, "-query+index"}, environment());
  ASSERT_EQ(robot.status, 0) << robot.err.toStdString();
  QString log;
  for (const QFileInfo& f : QDir(data + QStringLiteral("/Logs")).entryInfoList(QDir::Files)) {
    QFile file(f.filePath());
    if (file.open(QIODevice::ReadOnly)) log += QString::fromUtf8(file.readAll());
  }
  EXPECT_TRUE(log.contains(QStringLiteral("Building the whole index: the settings changed"))) << log.toStdString();
  EXPECT_TRUE(found(QStringLiteral("東京都")).contains(QStringLiteral("ja-sjis.txt")));
  EXPECT_TRUE(found(QStringLiteral("雪")).contains(QStringLiteral("ja-new.txt")));
}


// Text in forms the folder above lacks, indexed in a home of its own: the
// words of each are found and its stored text and title are as written.
class SearchCommandTexts : public SearchCommandKinds {
 protected:
  static void SetUpTestSuite() {
    home_ = new QTemporaryDir;
    ASSERT_TRUE(home_->isValid());
    docs_ = home_->filePath(QStringLiteral("docs"));
    ASSERT_TRUE(QDir().mkpath(docs_));
    makeUTF16Files();
    makeUnmarkedFiles();
    makeTinderboxFiles();
    makeMailAndRTFFiles();
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/script.txt"),
                          QStringLiteral("The letter \U0001D49C stands by the harbour; %1 the quay.\n")
                              .arg(QStringLiteral("filler ").repeated(20))
                              .toUtf8()));
    indexWithTheRobot();
  }

  static QByteArray utf16(const QString& text, bool bigEndian) { return orvix::text::testing::utf16Bytes(text, bigEndian); }

  // The sentence in UTF-16 with a mark (little- and big-endian), the same
  // with one lone surrogate, and without a mark.
  static void makeUTF16Files() {
    const QString sentence = QStringLiteral("Control of the sluice gates: the marshwarden keeps the larkspur log.\n");
    const QString withLone = QStringLiteral("Control%1of the sluice gates: the marshwarden keeps the larkspur log.\n");
    const struct {
      const char* name;
      QByteArray bytes;
    } files[] = {
        {"le-mark.txt", "\xFF\xFE" + utf16(sentence, false)},
        {"be-mark.txt", "\xFE\xFF" + utf16(sentence, true)},
        {"le-mark-lone.txt", "\xFF\xFE" + utf16(withLone.arg(QChar(0xD800)), false)},
        {"be-mark-lone.txt", "\xFE\xFF" + utf16(withLone.arg(QChar(0xDC00)), true)},
        {"le-unmarked.txt", utf16(sentence, false)},
    };
    for (const auto& f : files) ASSERT_TRUE(writeFile(docs_ + u'/' + QLatin1String(f.name), f.bytes));
  }

  // UTF-16 without a mark where few bytes are zero: Russian, Greek and
  // Japanese text; XML declaring UTF-16 and a page whose meta names it;
  // and a UTF-8 log with a UTF-16 part appended at an odd offset (read
  // whole as big-endian UTF-16, it is CJK).
  static void makeUnmarkedFiles() {
    const QString russian = QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю.\n");
    const QString greek = QStringLiteral("Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.\n");
    const QString japanese = QStringLiteral("東京都に桜が咲いた。今年の春は早く、公園には多くの人が集まっています。\n");
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<notes><note>The tidewarden "
                                       "reads the gauge.</note></notes>\n");
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"UTF-16\"><title>Gauge</title>"
                                        "</head><body><p>The tidewarden reads the gauge.</p></body></html>\n");
    const struct {
      const char* name;
      QByteArray bytes;
    } files[] = {
        {"ru-unmarked.txt", utf16(russian, false)},
        {"el-unmarked.txt", utf16(greek, true)},
        {"ja-unmarked.txt", utf16(japanese, false)},
        {"notes-le.xml", utf16(xml, false)},
        {"notes-be.xml", utf16(xml, true)},
        {"page-le.html", utf16(page, false)},
        {"appended.txt", QStringLiteral("2025-07-01 10:15 harbourlog opened by sandbarrow\n").toUtf8() +
                             utf16(QStringLiteral("sluicekeeper closed the gate\r\n"), false)},
    };
    for (const auto& f : files) ASSERT_TRUE(writeFile(docs_ + u'/' + QLatin1String(f.name), f.bytes));
  }

  // Tinderbox documents: a note whose text is a CDATA section, one cut
  // inside the end tag of its second note's text, and one cut before its
  // first note.
  static void makeTinderboxFiles() {
    const QByteArray head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<tinderbox version=\"2\" revision=\"13\" >\n"
        "<item ID=\"1632\" Creator=\"fenwright\">\n<attribute name=\"Name\">Fenwatcher sightings</attribute>\n";
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/cdata.tbx"),
                          head + "<text><![CDATA[A grey heron & the reedmarrow at dawn.]]></text>\n</item>\n"
                                 "</tinderbox>\n"));
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/cut.tbx"),
                          head + "<text>The first note of the carrwatch.</text>\n<item ID=\"1633\">\n"
                                 "<attribute name=\"Name\">Second note</attribute>\n"
                                 "<text>The bittern boomed over the sedgeholm.</te"));
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/cut-early.tbx"), head.left(head.indexOf("<attribute") + 14)));
  }

  // A mail whose subject has 😀 split over two base64 words (F0 9F | 98 80),
  // and two RTF files whose title LibreOffice writes in "\upr": once in the
  // code page, once in Unicode ("\uN" with "\ucN" fallbacks, the pair of
  // 𩸽 as two "\u", negative above 32767 in the GBK one).
  static void makeMailAndRTFFiles() {
    const QByteArray subject = QStringLiteral("\U00020BB7野家 \U0001F600 gyudonfeast").toUtf8();
    const qsizetype split = subject.indexOf("\xF0\x9F") + 2;
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/split.eml"),
                          "From: Ann <ann@example.org>\r\nTo: bo@example.org\r\n"
                          "Subject: =?UTF-8?B?" + subject.left(split).toBase64() + "?=\r\n =?UTF-8?B?" +
                              subject.mid(split).toBase64() + "?=\r\n"
                              "Date: Tue, 01 Jul 2025 10:15:00 +0200\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n\r\nThe body of the order.\r\n"));
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/gbk.rtf"),
                          "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0 SimSun;}}"
                          "{\\info{\\upr{\\title \\'ba\\'af\\'f0\\'5e \\'3f\\'3f}{\\*\\ud{\\title \\uc2 \\u20989\\'ba\\'af"
                          "\\u-26328\\'f0\\'5e \\uc1 \\u-10137\\'3f\\u-8643\\'3f}}}{\\author Ann}}"
                          "\\f0 Notes of the catch.\\par}\n"));
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/latin.rtf"),
                          "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times;}}"
                          "{\\info{\\upr{\\title \\'3f\\'3f \\'3f\\'3f}{\\*\\ud{\\title \\u26413\\'3f\\u24140\\'3f "
                          "\\u55360\\'3f\\u56331\\'3f}}}}"
                          "\\f0 Notes of the tide.\\par}\n"));
  }

  // The title the robot stored for the file of the fixture folder.
  static QString storedTitle(const QString& name) {
    orvix::storage::URLStorage pages(home_->filePath(QStringLiteral("data/ORVIXvesmor Nollet/Sites")),
                                     QStringLiteral("Vesmor"), true, orvix::storage::KeyedKey::URL, 1);
    const std::optional<QByteArray> record = pages.dataForURL(docs_ + u'/' + name);
    return record ? orvix::storage::stringForKey(*record, orvix::storage::fourCharCode("TITL")) : QString();
  }

  static QStringList sorted(QStringList names) {
    names.sort();
    return names;
  }
};

// Every word of the sentence finds all five UTF-16 files: marked either
// way, with one lone surrogate (one U+FFFD between two words), unmarked.
TEST_F(SearchCommandTexts, UTF16FilesWithAndWithoutMarkFindTheirWords) {
  const QStringList all = {"be-mark-lone.txt", "be-mark.txt", "le-mark-lone.txt", "le-mark.txt", "le-unmarked.txt"};
  for (const char* word : {"Control", "sluice", "gates", "marshwarden", "larkspur", "log", "Control of"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(sorted(found(QString::fromLatin1(word))), all) << robotErr_.toStdString();
  }
  EXPECT_TRUE(storedText(QStringLiteral("le-unmarked.txt")).startsWith(QStringLiteral("Control of the sluice gates")));
  EXPECT_TRUE(storedText(QStringLiteral("be-mark-lone.txt")).startsWith(QStringLiteral("Control\uFFFDof the sluice")))
      << storedText(QStringLiteral("be-mark-lone.txt")).toStdString();
}

// UTF-16 without a mark in one script beyond Latin, and markup declaring
// UTF-16 without a mark, find their words; a UTF-8 log with UTF-16
// appended finds the words of both parts.
TEST_F(SearchCommandTexts, UnmarkedUTF16InOtherScriptsAndMarkupFindTheirWords) {
  const struct {
    const char* word;
    QStringList files;
  } rows[] = {
      {"булок", {"ru-unmarked.txt"}},
      {"французских", {"ru-unmarked.txt"}},
      {"ψυχοφθόρα", {"el-unmarked.txt"}},
      {"東京都", {"ja-unmarked.txt"}},
      {"桜", {"ja-unmarked.txt"}},
      {"tidewarden", {"notes-be.xml", "notes-le.xml", "page-le.html"}},
      {"gauge", {"notes-be.xml", "notes-le.xml", "page-le.html"}},
      {"harbourlog", {"appended.txt"}},
      {"sandbarrow", {"appended.txt"}},
      {"sluicekeeper", {"appended.txt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(sorted(found(QString::fromUtf8(row.word))).join(u' ').toStdString(), row.files.join(u' ').toStdString())
        << robotErr_.toStdString();
  }
  EXPECT_TRUE(storedText(QStringLiteral("el-unmarked.txt")).startsWith(QStringLiteral("Ξεσκεπάζω την")))
      << storedText(QStringLiteral("el-unmarked.txt")).toStdString();
  EXPECT_EQ(storedTitle(QStringLiteral("page-le.html")).toStdString(), "Gauge");
}

// A Tinderbox note whose text is a CDATA section is read; a document cut
// short keeps its whole notes and the text before the cut, stores no tag
// fragment, and says it was cut; one cut before its first note failed.
TEST_F(SearchCommandTexts, TinderboxNotesInCDATAAndCutShort) {
  EXPECT_EQ(found(QStringLiteral("reedmarrow")).join(u' ').toStdString(), "cdata.tbx") << robotErr_.toStdString();
  EXPECT_TRUE(storedText(QStringLiteral("cdata.tbx")).contains(QStringLiteral("A grey heron & the reedmarrow")))
      << storedText(QStringLiteral("cdata.tbx")).toStdString();
  for (const char* word : {"carrwatch", "sedgeholm"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(found(QString::fromLatin1(word)).join(u' ').toStdString(), "cut.tbx");
  }
  const QString cut = storedText(QStringLiteral("cut.tbx"));
  EXPECT_TRUE(cut.contains(QStringLiteral("The bittern boomed over the sedgeholm."))) << cut.toStdString();
  EXPECT_FALSE(cut.contains(u'<')) << cut.toStdString();
  EXPECT_TRUE(cut.trimmed().endsWith(QStringLiteral("sedgeholm."))) << cut.toStdString();
  EXPECT_TRUE(robotErr_.contains(QStringLiteral("Truncated: ") + docs_ + QStringLiteral("/cut.tbx ("))) << robotErr_.toStdString();
  EXPECT_FALSE(robotErr_.contains(docs_ + QStringLiteral("/cdata.tbx"))) << robotErr_.toStdString();
  EXPECT_TRUE(robotErr_.contains(QStringLiteral("Failed: ") + docs_ + QStringLiteral("/cut-early.tbx (")))
      << robotErr_.toStdString();
}

// The subject's emoji split over two encoded words is read whole, and what
// follows it stays.
TEST_F(SearchCommandTexts, SubjectWithAnEmojiSplitOverTwoEncodedWords) {
  EXPECT_EQ(storedTitle(QStringLiteral("split.eml")).toStdString(), "\U00020BB7野家 \U0001F600 gyudonfeast");
  EXPECT_EQ(found(QStringLiteral("gyudonfeast")), QStringList{QStringLiteral("split.eml")});
  EXPECT_EQ(found(QStringLiteral("\U00020BB7野家")), QStringList{QStringLiteral("split.eml")});
}

// RTF titles in Chinese and beyond the BMP are read as written, not
// replaced by the file name, and their words find the files.
TEST_F(SearchCommandTexts, RTFTitlesInChineseAndBeyondTheBmp) {
  EXPECT_EQ(storedTitle(QStringLiteral("gbk.rtf")).toStdString(), "函館 \U00029E3D");
  EXPECT_EQ(storedTitle(QStringLiteral("latin.rtf")).toStdString(), "札幌 \U0002000B");
  EXPECT_EQ(found(QStringLiteral("函館")), QStringList{QStringLiteral("gbk.rtf")});
  EXPECT_EQ(found(QStringLiteral("\U00029E3D")), QStringList{QStringLiteral("gbk.rtf")});
  EXPECT_EQ(found(QStringLiteral("札幌")), QStringList{QStringLiteral("latin.rtf")});
}

// 𝒜 is a letter in a proximity query as anywhere else.
TEST_F(SearchCommandTexts, ALetterBeyondTheBmpInAProximityQuery) {
  EXPECT_EQ(found(QStringLiteral("\U0001D49C NEAR harbour")), QStringList{QStringLiteral("script.txt")});
  EXPECT_EQ(found(QStringLiteral("harbour NEAR \U0001D49C")), QStringList{QStringLiteral("script.txt")});
  EXPECT_EQ(found(QStringLiteral("\U0001D49C NEAR/5 quay")), QStringList());
}

}  // namespace
