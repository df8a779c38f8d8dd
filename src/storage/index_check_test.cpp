/*
 * Builds one index for the whole suite, and lets each test load, alter or swap copies of it.
 * Damage is applied to files on disk and observed through a full load, which must both report it
 * and leave the index unsearchable. The checksum is tested separately against a bitwise
 * calculation. The shared index must stay unchanged, since every later test copies it.
 */
#include "storage/index_check.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "storage/testing/index_test_support.h"
#include "storage/simple_vesmor.h"

namespace orvix::storage {
namespace {

// An index of the system's licence texts, with its check file.
class IndexCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    master_ = new QTemporaryDir;
    IndexBuilder builder;
    builder.setWritesIndexCheck(true);
    ASSERT_TRUE(builder.open(master_->path()));
    const QDir licences(QStringLiteral("/usr/share/common-licenses"));
    // Leaving out links keeps a text from being indexed again under a second name, and the name
    // order gives the same sequence of records on each run.
    for (const QFileInfo& info : licences.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
      QFile f(info.absoluteFilePath());
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      IndexDocument d;
      d.title = info.fileName();
      d.url = info.absoluteFilePath();
      d.text = QString::fromUtf8(f.readAll());
      d.size = uint64_t(d.text.size());
      ASSERT_NE(builder.addRecord(d), nullptr);
    }
    ASSERT_TRUE(builder.finish());
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }

  // A copy of the index to damage.
  QString copyOfIndex() {
    // The test framework makes a new fixture object for each test, so the numbering restarts there
    // in a fresh scratch folder.
    const QString to = scratch_.path() + QStringLiteral("/index%1").arg(++copies_);
    // Hidden files are copied too, so the copy is complete.
    QDirIterator it(master_->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString from = it.next();
      const QString target = to + u'/' + QDir(master_->path()).relativeFilePath(from);
      // QFile::copy does not create missing folders.
      QDir().mkpath(QFileInfo(target).path());
      // An ASSERT cannot be used here, as it returns without a value and this function returns a
      // string.
      EXPECT_TRUE(QFile::copy(from, target));
    }
    return to;
  }

  struct Load {
    bool searchable = false;
    QString damage;
  };
  static Load load(const QString& folder) {
    SimpleVesmor v;
    v.setLoadDirectory(folder);
    v.loadBrainInBackground();
    v.waitForLoad();
    // The contents may still be under check when the load is done. Both results are taken after
    // this wait, so damage found late is seen too.
    v.waitForIndexCheck();
    return {v.root() && !v.didCreateRoot() && v.numberOfRecords() > 0, v.indexDamage()};
  }

  // Hidden names are left out, as the index check ignores them and damage to them would not be
  // noticed. The check file itself is in the list.
  static QStringList indexFiles(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
  }

  static inline QTemporaryDir* master_ = nullptr;
  QTemporaryDir scratch_;
  int copies_ = 0;
};

// A failed ASSERT leaves only this helper; the calling test goes on.
void rewrite(const QString& path, const std::function<void(QByteArray&)>& change) {
  ASSERT_TRUE(rewriteFile(path, change)) << path.toStdString();
}

TEST(IndexCheckCrc, IsCastagnoli) {
  EXPECT_EQ(indexCheckCrc("123456789"), 0xE3069283u);
  EXPECT_EQ(indexCheckCrc(QByteArray()), 0u);
  // Every length and alignment agrees with the bitwise definition.
  QByteArray bytes;
  // The shifted term keeps the pattern from repeating every 256 bytes. Bytes 0, 8192 and 16384 are
  // 11, 27 and 43, so the three streams of the hardware path differ and mixing them up changes the
  // result.
  for (int i = 0; i < 70000; ++i) bytes += char((i * 37 + 11) ^ (i >> 9));
  for (int start : {0, 1, 3, 7}) {
    // The lengths around 3 * 8192 meet the edges of the three-stream loop: one byte less never
    // enters it, the exact length leaves nothing over, 13 more leave a tail, and 6 * 8192 + 100
    // takes two rounds. The largest start and length end at 69007, within the 70000 bytes.
    for (int length : {0, 1, 7, 8, 9, 64, 255, 3 * 8192 - 1, 3 * 8192, 3 * 8192 + 13, 6 * 8192 + 100, 69000}) {
      const QByteArray part = bytes.mid(start, length);
      uint32_t c = 0xFFFFFFFFu;
      for (char ch : part) {
        // char may be signed; without the cast a byte from 0x80 up would also flip the upper bits
        // of the state.
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      }
      EXPECT_EQ(indexCheckCrc(part), ~c) << start << " " << length;
    }
  }
}

TEST_F(IndexCheckTest, AnUndamagedIndexLoadsAndAnIndexWithoutCheckFileLoadsUnchecked) {
  const QStringList files = indexFiles(master_->path());
  ASSERT_TRUE(files.contains(QLatin1String(kIndexCheckFileName)));
  ASSERT_GE(files.size(), 10);
  Load whole = load(copyOfIndex());
  EXPECT_TRUE(whole.searchable);
  EXPECT_EQ(whole.damage, QString());
  EXPECT_EQ(verifyIndexFolder(master_->path()), QString());

  const QString old = copyOfIndex();
  ASSERT_TRUE(QFile::remove(old + u'/' + QLatin1String(kIndexCheckFileName)));
  Load unchecked = load(old);
  EXPECT_TRUE(unchecked.searchable);
  EXPECT_EQ(unchecked.damage, QString());

  // A later version of the check file is not understood: unchecked, as above.
  const QString later = copyOfIndex();
  QByteArray text = IndexCheck::read(later).serialized();
  // Cuts off the old seal but keeps the line break before it, which the seal covers.
  text.truncate(text.lastIndexOf("end "));
  text.replace("orvix index check 1\n", "orvix index check 2\n");
  // The altered text needs a matching seal, because read tests the seal before the version and
  // would otherwise answer Damaged instead of Absent.
  const uint32_t seal = indexCheckCrc(text);
  QFile sealed(later + u'/' + QLatin1String(kIndexCheckFileName));
  ASSERT_TRUE(sealed.open(QIODevice::WriteOnly | QIODevice::Truncate));
  sealed.write(text + "end " + QByteArray::number(uint(seal), 16).rightJustified(8, '0') + '\n');
  sealed.close();
  EXPECT_EQ(IndexCheck::read(later).state(), IndexCheck::State::Absent);
  EXPECT_TRUE(load(later).searchable);
}

// The robot swaps a new index folder into place while readers may be
// loading. A load during which that happens must neither report damage nor
// keep files of both indexes: it reads the new index whole.
TEST_F(IndexCheckTest, ASwapDuringTheLoadIsNotDamage) {
  // A second, smaller index with its own check file.
  QTemporaryDir second;
  {
    // The inner block destroys the builder before its folder is moved.
    IndexBuilder builder;
    builder.setWritesIndexCheck(true);
    ASSERT_TRUE(builder.open(second.path()));
    IndexDocument d;
    d.title = QStringLiteral("swapped");
    d.url = QStringLiteral("/swapped/in.txt");
    d.text = QStringLiteral("a new index swapped in during the load");
    d.size = uint64_t(d.text.size());
    ASSERT_NE(builder.addRecord(d), nullptr);
    ASSERT_TRUE(builder.finish());
  }
  const QString live = copyOfIndex();
  const QString aside = scratch_.path() + QStringLiteral("/aside");

  // Swaps the folders the first time the load reports progress.
  struct Swapper : SimpleVesmorDelegate, engine::ProgressIndicator {
    QString live, aside, incoming;
    bool swapped = false;
    // The swapper is both delegate and progress indicator, so the load's own progress calls
    // trigger the swap while it is running.
    engine::ProgressIndicator* progressHandler() override { return this; }
    void reset(double, double, double) override { swap(); }
    void incrementBy(double) override { swap(); }
    void swap() {
      if (swapped) return;
      // The live folder has to move away first to free its name for the new one. The flag is set
      // only when both renames succeed.
      swapped = QDir().rename(live, aside) && QDir().rename(incoming, live);
    }
  } swapper;
  swapper.live = live;
  swapper.aside = aside;
  swapper.incoming = second.path();

  // Declared after the swapper and so destroyed before it, even when an ASSERT leaves the test
  // early.
  SimpleVesmor v;
  v.setDelegate(&swapper);
  v.setLoadDirectory(live);
  v.loadBrainInBackground();
  v.waitForLoad();
  v.waitForIndexCheck();
  // Fails when the load never reported progress, so the test cannot pass without a swap.
  ASSERT_TRUE(swapper.swapped);
  EXPECT_EQ(v.indexDamage(), QString());
  ASSERT_TRUE(v.root() && !v.didCreateRoot());
  // The swapped-in index holds exactly one document, so this count shows which index was loaded.
  EXPECT_EQ(v.numberOfRecords(), 1u);
  v.setDelegate(nullptr);
}

TEST_F(IndexCheckTest, EveryDamageIsDetectedAndNoDamagedIndexIsSearched) {
  struct Damage {
    const char* name;
    std::function<void(const QString& folder, const QString& file)> apply;
  };
  const std::vector<Damage> damages = {
      {"cut to half", [](const QString& folder, const QString& file) {
         rewrite(folder + u'/' + file, [](QByteArray& b) { b.truncate(b.size() / 2); });
       }},
      {"cut to nothing", [](const QString& folder, const QString& file) {
         rewrite(folder + u'/' + file, [](QByteArray& b) { b.clear(); });
       }},
      {"byte flipped in the middle", [](const QString& folder, const QString& file) {
         // The size stays the same, so for an indexed file only the checksum can reveal this.
         rewrite(folder + u'/' + file, [](QByteArray& b) {
           if (!b.isEmpty()) b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10);
         });
       }},
      {"last byte flipped", [](const QString& folder, const QString& file) {
         // In the check file this turns the final line break from 0x0A into 0x0B, and read calls
         // the file incomplete.
         rewrite(folder + u'/' + file, [](QByteArray& b) {
           if (!b.isEmpty()) b[b.size() - 1] = char(b[b.size() - 1] ^ 0x01);
         });
       }},
      {"grown", [](const QString& folder, const QString& file) {
         // An indexed file now fails the size comparison; the check file no longer ends with a
         // line break.
         rewrite(folder + u'/' + file, [](QByteArray& b) { b.append("tail"); });
       }},
      {"missing", [](const QString& folder, const QString& file) { QFile::remove(folder + u'/' + file); }},
  };
  int cases = 0;
  for (const QString& file : indexFiles(master_->path())) {
    for (const Damage& damage : damages) {
      // A fresh copy for each case, so that exactly one file is damaged at a time.
      const QString folder = copyOfIndex();
      if (QFileInfo(folder + u'/' + file).size() == 0 && QByteArray(damage.name) != "missing" &&
          QByteArray(damage.name) != "grown")
        continue;  // an empty file cannot be cut or flipped
      // Without its check file an index loads unchecked, as older ones do.
      if (file == QLatin1String(kIndexCheckFileName) && QByteArray(damage.name) == "missing") continue;
      damage.apply(folder, file);
      const Load loaded = load(folder);
      EXPECT_FALSE(loaded.searchable) << file.toStdString() << ": " << damage.name;
      EXPECT_FALSE(loaded.damage.isEmpty()) << file.toStdString() << ": " << damage.name;
      if (file != QLatin1String(kIndexCheckFileName)) {
        // Only this file was touched, so the first disagreement reported must name it.
        EXPECT_TRUE(loaded.damage.contains(file)) << loaded.damage.toStdString();
      }
      // Removed at once, or dozens of index copies would pile up until the test ends.
      QDir(folder).removeRecursively();
      ++cases;
    }
  }
  // Guards against loops that ran over too little. Eleven files, none empty, give 11 * 6 - 1 = 65
  // cases, the one being the missing check file.
  EXPECT_GE(cases, 60);
  // A file the index never had.
  const QString stray = copyOfIndex();
  QFile extra(stray + QStringLiteral("/Vesmor-11.ovIndex"));
  ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
  extra.write("not ours");
  extra.close();
  // All listed files still agree here; only the extra name makes the folder differ from the list.
  const Load loaded = load(stray);
  EXPECT_FALSE(loaded.searchable);
  EXPECT_TRUE(loaded.damage.contains(QStringLiteral("Vesmor-11.ovIndex"))) << loaded.damage.toStdString();
}

}  // namespace
}  // namespace orvix::storage
