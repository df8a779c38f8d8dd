// A brain of ten nets built the way the robot builds an index: records as
// rows of the Root table in net 0, their fields atomized into nets 1 to 9,
// the counting passes over nets 1 to 9, then a reload in a second process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/testing/child_process_for_tests.h"
#include "search/database_tables.h"
#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/text_atomizing.h"
#include "storage/brain.h"
#include "text/character_tables.h"

namespace orvix::search {
namespace {

using storage::Brain;

constexpr uint16_t Word = 0x800;

std::unique_ptr<Brain> openBrain(const QString& dir, bool readOnly) {
  int error = -1;
  auto brain = Brain::initWithContentsOfDirectory(dir,
                                                  {.readOnly = readOnly,
                                                   .fileName = u"Vesmor"_qs,
                                                   .fileExtension = u"ovIndex"_qs,
                                                   .count = 10,
                                                   .mapping = true,
                                                   .containerClass = KognarNeuron::neuronClass(),
                                                   .atomicClass = KognarNeuron::neuronClass()},
                                                  &error);
  if (!brain) return nullptr;
  for (uint64_t i = 0; i < 10; ++i) {
    NeuralNet* net = brain->neuralNetAtIndex(i);
    if (i > 0) net->setConversionTable(text::initUpperCharsTable());
    if (!readOnly) net->setAtomizeWords2Strings(true);
    initHashForStrings(*net);
  }
  return brain;
}

// Every word of nets 1 to 9 that some record holds has a weight above 0.
int unweightedWords(Brain& brain) {
  int zero = 0;
  for (uint64_t i = 1; i < 10; ++i)
    for (Neuron* n : brain.neuralNetAtIndex(i)->atomicsOfType(engine::StringType)) {
      KognarNeuron* k = asKognar(n);
      if (k && n->checkUserFlags(Word) && n->numberOfParents() && !(k->globalSymbolWeightKey(0) > 0)) ++zero;
    }
  return zero;
}

TEST(BrainIndexTest, CountingOverTheNetsOfABrainAndReloading) {
  text::initSeparatorsAndTables();
  KognarNeuron::setSymbolFlags(Word);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir licences(u"/usr/share/common-licenses"_qs);
  QStringList names = licences.entryList(QDir::Files, QDir::Name).mid(0, 6);
  uint32_t rowID = 0;
  {
    auto brain = openBrain(dir.path(), false);
    ASSERT_TRUE(brain);
    NeuralNet& records = *brain->neuralNetAtIndex(0);
    Ref<Neuron> root = createFreeTableWithName(records, u"Root"_qs);
    Ref<Neuron> db = createDatabase(records, {root.get()}, u"Vesmor"_qs);
    for (const QString& name : names) {
      QFile f(licences.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      QString content = QString::fromUtf8(f.readAll());
      std::vector<Neuron*> fieldList;
      std::vector<Ref<Neuron>> keep;
      // Text (net 1), title (net 2), a line of description (net 3), the URL (net 5).
      QString fieldTexts[] = {content, name, content.left(200), u"file:///usr/share/common-licenses/"_qs + name};
      uint64_t nets[] = {1, 2, 3, 5};
      for (int k = 0; k < 4; ++k) {
        keep.push_back(atomizeString(*brain->neuralNetAtIndex(nets[k]), fieldTexts[k],
                                     {.flags = {0, Word, 1}, .stringMode = NameMode}));
        fieldList.push_back(keep.back().get());
      }
      Ref<Neuron> row = createRow(records, fieldList, false);
      ASSERT_TRUE(addRow(root.get(), row.get()));
      rowID = row->ID();
    }
    // The robot's passes: occurrences over nets 1 to 9, weights without the links net.
    for (uint64_t i = 1; i < 10; ++i) calculateOccurrences(*brain->neuralNetAtIndex(i));
    for (uint64_t i : {1, 2, 3, 4, 5, 6, 8, 9}) calculateGlobalWeightOfChildren(*brain->neuralNetAtIndex(i));
    EXPECT_EQ(unweightedWords(*brain), 0);
    // IDs are the brain's: a row is found by ID only in its own net.
    EXPECT_NE(rowWithID(records, rowID), nullptr);
    EXPECT_EQ(rowWithID(*brain->neuralNetAtIndex(1), rowID), nullptr);
    ASSERT_TRUE(brain->flushContents());
    ASSERT_TRUE(brain->closeFiles());
  }
  int status = inChild([&] {
    auto brain = openBrain(dir.path(), true);
    if (!brain || brain->initDidFail()) return 1;
    NeuralNet& records = *brain->neuralNetAtIndex(0);
    Neuron* root = tableWithName(databaseWithName(records, u"Vesmor"_qs), u"Root"_qs);
    if (numberOfRows(root) != uint64_t(names.size())) return 2;
    if (unweightedWords(*brain) != 0) return 3;
    Neuron* license = lookupWord(*brain->neuralNetAtIndex(1), u"License"_qs);
    if (!license || asKognar(license)->occurrencesInParents() != 1) return 4;
    if (!rowWithID(records, rowID) || rowWithID(*brain->neuralNetAtIndex(1), rowID)) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
  KognarNeuron::setSymbolFlags(0);
}

}  // namespace
}  // namespace orvix::search
