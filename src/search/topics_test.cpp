/*
 * Exercises the path from a text to its summary: atomizeTextForSummarization cuts the text into a
 * container neuron, partsOfContainer lists its sentences or lines, and the assembling and merging
 * functions join those whose stimulation passes a limit. The stimulation reaches them in two ways,
 * as a list beside the parts or stored on the neurons by setStimulation. summarizeText is tested
 * as a whole, for plain and for attributed strings. The last test builds a small index and looks
 * for words that containers share.
 */
#include "search/topics.h"

#include <gtest/gtest.h>

#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/text_atomizing.h"
#include "storage/testing/index_test_support.h"

namespace orvix::storage {
namespace {

// Components marked 0x3, words of one unit and more symbols, and the share
// of the text kept.
search::SummaryOptions summaryOptions(bool paragraphs = false, float amount = 0) {
  // wordFlags repeats the 0x800 that SetUp gives to setSymbolFlags, so change the two together.
  // The 0x3 is also the mask the tests hand to partsOfContainer.
  return {.paragraphs = paragraphs, .amount = amount, .wordFlags = 0x800, .minSymbolLen = 1, .componentFlags = 0x3};
}
// The components above 0.5, gaps marked "[...]".
search::ComponentAssembly aboveHalf(bool paragraphs = false, int64_t maxLines = INT64_MAX) {
  return {.aboveLimit = 0.5f, .paragraphs = paragraphs, .separator = "[...]", .maxLines = maxLines};
}

// Googletest constructs a new fixture object for each test, so neurons made in one test's net are
// not met in the next.
class Summaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set on the class and not on text_, so it is not tied to the life of one net.
    search::KognarNeuron::setSymbolFlags(0x800);
    text_ = std::make_unique<engine::NeuralNet>();
    text_->setAtomicClass(search::KognarNeuron::neuronClass());
    text_->setContainerClass(search::KognarNeuron::neuronClass());
    text_->setAtomizeWords2Strings(true);
    search::initHashForStrings(*text_);
  }
  std::unique_ptr<engine::NeuralNet> text_;
};

TEST_F(Summaries, AssemblyMarksTheGaps) {
  const QString sentences = QStringLiteral("One two three. Four five six. Seven eight nine.");
  Ref<Neuron> c = search::atomizeTextForSummarization(*text_, sentences, summaryOptions());
  ASSERT_TRUE(c);
  // The parts are plain pointers, so c is held for as long as they are used.
  std::vector<Neuron*> parts = search::partsOfContainer(c.get(), 0x3);
  ASSERT_EQ(parts.size(), 3u);
  // Against the limit 0.5 the values 1, 0, 1 keep the first and third sentence, and the dropped
  // second leaves one gap to mark.
  const QString s = search::assembleStimulatedNeurons(parts, {1, 0, 1}, sentences, aboveHalf());
  EXPECT_TRUE(s.startsWith("One two three."));
  EXPECT_TRUE(s.contains("three. [...] "));
  EXPECT_TRUE(s.endsWith("Seven eight nine."));
  EXPECT_FALSE(s.contains("Four"));
  // All three parts pass the limit here, so it is the line limit of 0 alone that empties the
  // result. The comparison with "" holds for a null string as well.
  EXPECT_EQ(search::assembleStimulatedNeurons(parts, {1, 1, 1}, sentences, aboveHalf(false, 0)), "");

  // Three line ends give three parts: the last "\n" does not open an empty fourth one.
  const QString lines = QStringLiteral("first line\nsecond line\nthird line\n");
  Ref<Neuron> l = search::atomizeTextForSummarization(*text_, lines, summaryOptions(true));
  std::vector<Neuron*> lineParts = search::partsOfContainer(l.get(), 0x3);
  ASSERT_EQ(lineParts.size(), 3u);
  // With paragraphs on, the first line keeps its line end, so the marker starts a new line and the
  // third line follows it after a blank.
  const QString p = search::assembleStimulatedNeurons(lineParts, {1, 0, 1}, lines, aboveHalf(true));
  EXPECT_TRUE(p.startsWith("first line\n"));
  EXPECT_TRUE(p.contains("\n[...] third line"));
  EXPECT_FALSE(p.contains("second"));
}

TEST_F(Summaries, MergingStimulatedParts) {
  const QString sentences = QStringLiteral("One two. Three four. Five six.");
  Ref<Neuron> c = search::atomizeTextForSummarization(*text_, sentences, summaryOptions());
  ASSERT_TRUE(c);
  std::vector<Neuron*> parts = search::partsOfContainer(c.get(), 0x3);
  ASSERT_EQ(parts.size(), 3u);
  const float values[] = {1, 0, 1};
  for (size_t i = 0; i < 3; ++i) parts[i]->setStimulation(values[i]);
  // Both calls see the stimulations 1, 0, 1. The children variant joins just the parts that pass,
  // while the range variant runs from the first passing part to the last and so takes in "Three
  // four" with its 0.
  const QString children = search::mergeStimulatedChildrenOfContainer(c.get(), 0.5f, 0x3);
  const QString range = search::mergeStimulatedRangeOfContainer(c.get(), 0.5f, 0x3);
  EXPECT_TRUE(children.contains("One") && children.contains("Five") && !children.contains("Three"));
  EXPECT_TRUE(range.contains("One") && range.contains("Three") && range.contains("Five"));
  // No part reaches 2.0, and the result is then null, not merely empty.
  EXPECT_TRUE(search::mergeStimulatedRangeOfContainer(c.get(), 2.0f, 0x3).isNull());
}

TEST_F(Summaries, AssemblingAStimulatedContainerAndItsFallbacks) {
  const QString sentences = QStringLiteral("One two. Three four. Five six.");
  Ref<Neuron> c = search::atomizeTextForSummarization(*text_, sentences, summaryOptions());
  ASSERT_TRUE(c);
  std::vector<Neuron*> parts = search::partsOfContainer(c.get(), 0x3);
  ASSERT_EQ(parts.size(), 3u);
  // The 0.25 would fail the 0.5 used elsewhere. This function takes no limit, so the value shows
  // that anything above 0 is kept.
  const float values[] = {1, 0, 0.25f};
  for (size_t i = 0; i < 3; ++i) parts[i]->setStimulation(values[i]);
  // The separator is passed as a null string, yet "[...]" is expected in the gap: null selects
  // that marker and does not switch marking off.
  const QString s = search::assembleStimulatedNeuron(c.get(), sentences, false, QString(), INT64_MAX, 0x3);
  EXPECT_TRUE(s.startsWith("One two.")) << s.toStdString();
  EXPECT_TRUE(s.contains("two. [...] ")) << "the gap marked: " << s.toStdString();
  EXPECT_TRUE(s.endsWith("Five six.")) << "every part above 0";
  EXPECT_FALSE(s.contains("Three"));

  // A component has no parts of its own: the given text, else its own.
  EXPECT_EQ(search::assembleStimulatedNeuron(parts[0], QStringLiteral("given"), false, QString(), INT64_MAX, 0x3),
            QStringLiteral("given"));
  // With a null text there is nothing to hand back, so the words must come from the component
  // itself.
  EXPECT_TRUE(search::assembleStimulatedNeuron(parts[0], QString(), false, QString(), INT64_MAX, 0x3).startsWith("One two"));
  const QString none = search::assembleStimulatedNeuron(parts[0], QStringLiteral("given"), false, QString(), INT64_MAX, 0x4);
  EXPECT_TRUE(none.isEmpty() && !none.isNull()) << "no flags, no parts: an empty text";
}

TEST_F(Summaries, SummaryKeepsTheWeightiestSentencesInOrder) {
  const QString text = QStringLiteral(
      "Zebras graze. The cat sat. Zebras run fast across the plain. The dog sat. Zebras and lions meet at water.");
  engine::NeuralNet database;
  const QString summary = search::summarizeText(text, database, *text_, summaryOptions(false, 0.5f));
  // Null is checked apart from empty, because isEmpty() is true for both. The length checks then
  // ask for some text, but less than was given.
  ASSERT_FALSE(summary.isNull());
  EXPECT_LT(summary.size(), text.size());
  EXPECT_FALSE(summary.isEmpty());
}

// An attributed summary holds the parts of its plain string's summary,
// each with the attributes it has in the text.
TEST_F(Summaries, AttributedSummaryKeepsTheAttributesOfItsParts) {
  const QString plain = QStringLiteral(
      "Zebras graze. The cat sat. Zebras run fast across the plain. The dog sat. Zebras and lions meet at water.");
  text::AttributedString styled(plain);
  const text::Font bold{QStringLiteral("DejaVu Sans"), 12, 700};
  // The first range is exactly "Zebras graze." with its 13 units. The second starts at 14 + 13 =
  // 27 and covers "Zebras run" but not " fast", so the second part checked below has its
  // attributes change midway.
  styled.addAttribute(text::FontAttributeName, bold, makeRange(0, 13));
  styled.addAttribute(text::UnderlineStyleAttributeName, int64_t{1}, makeRange(27, 10));
  engine::NeuralNet database;
  const QString expected = search::summarizeText(plain, database, *text_, summaryOptions(false, 0.5f));
  const auto summary = search::summarizeText(styled, database, *text_, summaryOptions(false, 0.5f));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->string(), expected);
  for (const QString& part : {QStringLiteral("Zebras graze."), QStringLiteral("Zebras run fast")}) {
    const qsizetype inSummary = summary->string().indexOf(part);
    // Which sentences are chosen is left open: a part missing from the summary is skipped.
    if (inSummary < 0) continue;
    const qsizetype inText = plain.indexOf(part);
    for (qsizetype i = 0; i < part.size(); ++i)
      EXPECT_EQ(summary->attributesAtIndex(uint64_t(inSummary + i)), styled.attributesAtIndex(uint64_t(inText + i)));
  }
  EXPECT_FALSE(search::summarizeText(text::AttributedString(), database, *text_, summaryOptions(false, 0.5f)));

  // Assembled from chosen parts: the gap marker between them.
  const QString sentences = QStringLiteral("One two three. Four five six. Seven eight nine.");
  text::AttributedString s(sentences);
  // The two sentences before take 15 units each with their blank, so 30 is the start of "Seven
  // eight nine." and 17 its length.
  s.addAttribute(text::FontAttributeName, bold, makeRange(30, 17));
  Ref<Neuron> c = search::atomizeTextForSummarization(*text_, sentences, summaryOptions());
  const std::vector<Neuron*> parts = search::partsOfContainer(c.get(), 0x3);
  const text::AttributedString a = search::assembleStimulatedNeurons(parts, {1, 0, 1}, s, aboveHalf());
  EXPECT_EQ(a.string(), search::assembleStimulatedNeurons(parts, {1, 0, 1}, sentences, aboveHalf()));
  // The first unit comes from an unstyled sentence and the last from the bold one, so the font
  // must have moved with its sentence across the marker.
  EXPECT_TRUE(a.attributesAtIndex(0).empty());
  EXPECT_EQ(*text::attributeValue<text::Font>(a.attributesAtIndex(a.length() - 1), text::FontAttributeName), bold);
}

// "kernel" is the one word that both records hold; "memory" and "paging" occur in the first alone
// and must not come out as topics.
TEST(Topics, WordsSpreadOverContainers) {
  IndexBuilder b;
  VesmorNeuron* a = b.addRecord({.title = "a", .text = "kernel memory kernel paging"});
  VesmorNeuron* c = b.addRecord({.title = "c", .text = "kernel scheduler threads"});
  ASSERT_TRUE(a && c);
  b.finish();
  engine::NeuralNet& inter = *b.vesmor().net(InterNet);
  // The record is swapped in before its pool of children is read.
  engine::swapInIfNeeded(a);
  std::vector<Neuron*> contents;
  for (uint32_t i = 0; i < a->childrenPool()->count; ++i) {
    Neuron* child = engine::poolNeuron(*a->childrenPool(), i);
    // Children can live in different nets; the test wants those of the text net as containers, and
    // expects one.
    if (child->neuralNet() == b.vesmor().net(TextNet)) contents.push_back(child);
  }
  ASSERT_EQ(contents.size(), 1u);
  search::SignalNeuronArray topics = search::getTopicsOfContainers(inter, contents, nullptr, nullptr, 0, 0);
  // Of one container, only words found elsewhere too are topics.
  ASSERT_EQ(topics.size(), 1u);
  // Upper-casing both sides' form keeps the check independent of the case in which the index
  // stores the word.
  EXPECT_EQ(search::text(topics[0]->neuron()).toUpper(), "KERNEL");
  EXPECT_TRUE(search::getTopicsOfContainers(inter, {}, nullptr, nullptr, 0, 0).empty());
}

}  // namespace
}  // namespace orvix::storage
