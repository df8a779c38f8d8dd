// An index net built from the licence texts, written to its net file and read
// back in a second process: texts, words, phrases, word statistics, tables
// and the empty field all come back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "platform/testing/child_process_for_tests.h"
#include "search/database_tables.h"
#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/text_atomizing.h"
#include "storage/net_file.h"
#include "text/character_tables.h"
#include "text/string_cleaning.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

using storage::NetFile;

// Passed to setSymbolFlags and to the atomizing calls, then tested with checkUserFlags in the
// child process. The writing and counting sides must use the same bit, or the word count there
// comes out too low.
constexpr uint16_t Word = 0x800;

// Both processes open the net through here, so the settings that the file does not keep are the
// same on both sides. Returns null when the file cannot be opened or created; the error code
// itself is dropped.
std::unique_ptr<NetFile> openIndexNet(const QString& path, bool readOnly) {
  int error = -1;
  auto file = NetFile::initWithContentsOfFile(path,
                                              {.readOnly = readOnly,
                                               .mapping = true,
                                               .containerClass = KognarNeuron::neuronClass(),
                                               .atomicClass = KognarNeuron::neuronClass()},
                                              &error);
  if (!file) return nullptr;
  NeuralNet* net = file->net();
  net->setConversionTable(text::initUpperCharsTable());  // not stored in the file
  // Set by the writer alone. The reader leaves it untouched and checks that it came back from the
  // file, which is its exit code 2.
  if (!readOnly) net->setAtomizeWords2Strings(true);
  initHashForStrings(*net);
  return file;
}

// The net stores folded text, so expected and read-back strings both go through the same table
// before they are compared. Comparing the raw strings would fail on the first changed letter.
QString folded(const QString& s) { return text::stringByApplyingConversionTable(s, text::initUpperCharsTable()); }

TEST(IndexPersistenceTest, LicenceTextsComeBackInASecondProcess) {
  text::initSeparatorsAndTables();
  KognarNeuron::setSymbolFlags(Word);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString path = dir.filePath(u"Vesmor-1.ovIndex"_qs);
  QDir licences(u"/usr/share/common-licenses"_qs);
  QStringList names = licences.entryList(QDir::Files, QDir::Name);
  QStringList contents;
  QSet<QString> distinct;
  // These locals sit outside the writer's block because the child process compares them with what
  // it reads from the file.
  uint32_t licenseCount = 0, licenseParents = 0, emptyID = 0;
  float sentenceWeight = 0;
  {
    // The enclosing block destroys the writer's file object before the child opens the same path,
    // so the child's net can come from nothing but the file.
    auto file = openIndexNet(path, false);
    ASSERT_TRUE(file);
    NeuralNet& net = *file->net();
    Ref<Neuron> root = createFreeTableWithName(net, u"Root"_qs);
    Ref<Neuron> db = createDatabase(net, {root.get()}, u"Vesmor"_qs);
    for (const QString& name : names) {
      QFile f(licences.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      QString content = QString::fromUtf8(f.readAll());
      contents << content;
      // Folding before the insert makes "License" and "LICENSE" one entry, as they are one word in
      // the net. Without it the set would be larger than the number of word neurons and the lower
      // bound checked later would not hold.
      for (const QString& w : text::wordsUsingDefaultSeparation(content).value_or(QStringList{}))
        distinct.insert(folded(w));
      Ref<Neuron> doc = atomizeText(net, content, text::defaultSentenceSeparators(),
                                    {.withSeparators = true, .flags = {0, Word, 1}});
      Ref<Neuron> title =
          atomizeString(net, name, {.withSeparators = true, .flags = {0, Word, 1}, .stringMode = NameMode});
      // The words alone (no separator runs) for phrase lookups.
      Ref<Neuron> words = atomizeText(net, content, text::defaultSentenceSeparators(), {.flags = {0, Word, 1}});
      // Column 0 is the title, column 1 the text with its separators and column 2 the words alone.
      // The child reads columns 0 and 1 by these positions.
      Ref<Neuron> row = createRow(net, {title.get(), doc.get(), words.get()}, false);
      ASSERT_TRUE(addRow(root.get(), row.get()));
    }
    validateNumberOfFields(rowAtPos(root.get(), 0), 4);  // the empty field fills column 3
    emptyID = emptyField(net)->ID();
    // Both statistics have to be in the net before the flush, since the child reads them without
    // calculating them again.
    calculateOccurrences(net);
    calculateGlobalWeightOfChildren(net);
    KognarNeuron* license = asKognar(lookupWord(net, u"license"_qs));
    ASSERT_TRUE(license);
    licenseCount = license->occurrencesGlobal();
    licenseParents = license->occurrencesInParents();
    EXPECT_EQ(licenseParents, 1u);  // one table
    EXPECT_GT(licenseCount, 100u);
    // Taken from the first child of the text field in row 0. The child compares it with exact
    // float equality, so the value has to survive the file bit for bit.
    sentenceWeight = asKognar(fieldAtRow(root.get(), 0, 1)->firstChild())->cachedGlobalWeightOfChildren();
    EXPECT_GT(sentenceWeight, 0.0f);
    ASSERT_TRUE(file->flushContents());
    ASSERT_TRUE(file->closeFiles());
  }

  // The lambda's result comes back as the status. Each check has its own number, so a failure
  // names the check that broke; 0 means that all of them passed. The gtest macros are not used
  // inside.
  int status = inChild([&] {
    auto file = openIndexNet(path, true);
    if (!file || file->net()->initDidFail()) return 1;
    NeuralNet& net = *file->net();
    if (!net.atomizeWords2Strings()) return 2;
    // The net folds case, so its names are stored folded: look them up ignoring case.
    Neuron* db = databaseWithName(net, u"Vesmor"_qs, true);
    Neuron* root = tableWithName(db, u"Root"_qs, true);
    if (!root || numberOfRows(root) != uint64_t(names.size())) return 3;
    for (qsizetype i = 0; i < names.size(); ++i) {
      if (folded(textAtColumn(rowAtPos(root, i), 0)) != folded(names[i])) return 4;
      // Column 1 can be compared with the whole file because it was atomized with separators.
      // Column 2 lacks them and could not give the text back.
      if (folded(textAtColumn(rowAtPos(root, i), 1)) != folded(contents[i])) return 5;
    }
    uint64_t words = 0;
    for (Neuron* n = firstStringNeuron(net); n; n = n->nextNeuron()) words += n->checkUserFlags(Word) ? 1 : 0;
    // A lower bound and not an equality, because words that occur in the titles alone are flagged
    // too but are missing from the set.
    if (words < uint64_t(distinct.size())) return 6;  // + the title words
    Neuron* license = lookupWord(net, u"LICENSE"_qs);
    // Compares neuron pointers: both spellings must reach the very same neuron, not two neurons
    // with equal text.
    if (!license || license != lookupWord(net, u"license"_qs)) return 7;
    KognarNeuron* k = asKognar(license);
    if (!k || k->occurrencesGlobal() != licenseCount || k->occurrencesInParents() != licenseParents) return 8;
    auto inOrder = lookupSubstring(net, u"general public license"_qs, true);
    auto reversed = lookupSubstring(net, u"license public general"_qs, true);
    // The same three words in another order must give a result object with no matches, and not a
    // null result. This shows that the lookup respects the order of the words.
    if (!inOrder || inOrder->count() == 0 || !reversed || reversed->count() != 0) return 9;
    // The stored ID must match, and the cell in column 3 must also be the net's own empty field
    // and not a look-alike.
    if (emptyField(net)->ID() != emptyID || fieldAtRow(root, 0, 3) != emptyField(net)) return 10;
    KognarNeuron* sentence = asKognar(fieldAtRow(root, 0, 1)->firstChild());
    if (!sentence || sentence->cachedGlobalWeightOfChildren() != sentenceWeight) return 11;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The symbol flags belong to the class and not to a net, so they are put back for tests that run
  // later in this process.
  KognarNeuron::setSymbolFlags(0);
}

}  // namespace
}  // namespace orvix::search
