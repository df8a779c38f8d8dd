/*
 * Exercises the atomizing functions and lookups on small nets built in memory, with words kept as
 * strings or as characters and with or without case folding. textNet prepares a net, and entries
 * prints a container's children with their counters so that structure can be compared as text.
 * Equal content is one neuron, so many expectations compare pointers instead of contents. The last
 * two tests use long input: they turn texts into neurons and back, and compare the words with
 * those text::wordsUsingDefaultSeparation gives for the same text.
 */
#include "search/text_atomizing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include "search/neuron_text.h"
#include "text/character_tables.h"
#include "text/string_cleaning.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

using engine::DendriformPool;

// The word setting and the conversion table are set before initHashForStrings and before the first
// word is made, so that all words of a net are stored and found under the same rules. A null table
// keeps upper and lower case apart, which the character checks below rely on.
std::unique_ptr<NeuralNet> textNet(bool strings, text::ConversionTable table = nullptr) {
  text::initSeparatorsAndTables();
  auto net = NeuralNet::neuralNet();
  net->setAtomizeWords2Strings(strings);
  net->setConversionTable(table);
  initHashForStrings(*net);
  return net;
}

// "(child counter) …" of a container's entries, children as their text.
std::string entries(Neuron* n) {
  // Walks pool entries, not occurrences: a merged repeat prints once with its counter, as in
  // "go:3", while repeats kept apart print one by one, as in "a:1 a:1".
  std::string out;
  const DendriformPool& pool = *n->childrenPool();
  for (uint64_t i = 0; i < pool.count; ++i) {
    if (!out.empty()) out += ' ';
    out += text(engine::poolNeuron(pool, i)).toStdString() + ":" + std::to_string(engine::poolCounter(pool, i));
  }
  return out;
}

TEST(TextAtomizingTest, WordsAsStringsAndAsCharacters) {
  auto strings = textNet(true, text::initUpperCharsTable());
  Ref<Neuron> a = createWordNeuron(*strings, u"Word", 4, WordMode);
  Ref<Neuron> b = createWordNeuron(*strings, u"word", 4, WordMode);
  EXPECT_EQ(a.get(), b.get());  // folded to one neuron
  // The length decides, not the pointer: no units give no neuron.
  EXPECT_EQ(createWordNeuron(*strings, u"x", 0, WordMode), nullptr);

  auto characters = textNet(false);
  Ref<Neuron> upper = createWordNeuron(*characters, u"Word", 4, WordMode);
  Ref<Neuron> lower = createWordNeuron(*characters, u"word", 4, WordMode);
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(upper.get(), lower.get());
  // Only the first letter differs in case, so W and w are two neurons, while o, r and d, the
  // entries 1 to 3, are shared by both words.
  EXPECT_NE(upper->firstChild(), lower->firstChild());
  for (uint64_t i = 1; i < 4; ++i)
    EXPECT_EQ(engine::poolNeuron(*upper->childrenPool(), i), engine::poolNeuron(*lower->childrenPool(), i));
  EXPECT_EQ(createWordNeuron(*characters, u"word", 4, WordMode).get(), lower.get());  // found again
  EXPECT_EQ(entries(createWordNeuron(*characters, u"aa", 2, WordMode).get()), "a:2");
  // WordMode is 0x14 and lacks bit 0x08; with 0x1C all three bits are set and the two letters stay
  // separate entries. The result is another container than "a:2", and the same mode finds it
  // again.
  Ref<Neuron> kept = createWordNeuron(*characters, u"aa", 2, WordMode | 0x1C);
  EXPECT_EQ(entries(kept.get()), "a:1 a:1");
  EXPECT_EQ(createWordNeuron(*characters, u"aa", 2, WordMode | 0x1C).get(), kept.get());
}

TEST(TextAtomizingTest, ContainerModesAndFlags) {
  auto net = textNet(true);
  // NameMode is 148 = 0x94, that is WordMode's 0x14 plus 0x80, so the one word comes back bare.
  // With the default mode below it is wrapped in a container of one entry.
  Ref<Neuron> word = atomizeString(*net, u"single"_qs, {.stringMode = NameMode});
  EXPECT_EQ(word->typeOfAtomic(), engine::StringType);  // the word neuron itself
  Ref<Neuron> holder = atomizeString(*net, u"single"_qs, {});
  EXPECT_TRUE(holder->isContainer());
  EXPECT_EQ(entries(holder.get()), "single:1");
  auto chars = textNet(false);
  Ref<Neuron> charWord = atomizeString(*chars, u"single"_qs, {});
  EXPECT_EQ(charWord.get(), lookupWord(*chars, u"single"_qs));  // the word container stands for itself

  // Separator runs are neurons too, but take no flags.
  std::vector<Ref<Neuron>> pieces =
      atomicsOfString(*net, u"a, b"_qs, {.withSeparators = true, .flags = {0x1, 0x800, 3}});
  // The comma and the space form one run, so the pieces are "a", the run and "b".
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(text(pieces[1].get()), u", "_qs);
  EXPECT_EQ(pieces[0]->userFlags(), 0x1);
  EXPECT_EQ(pieces[1]->userFlags(), 0);
  // Word flags below minSymbolLen, symbol flags from it on; a bit already set
  // does not mark the neuron changed again.
  pieces = atomicsOfString(*net, u"to the"_qs, {.flags = {0x1, 0x800, 3}});
  // With minSymbolLen 3, "to" has 2 units and takes the word flags, while "the" has exactly 3 and
  // takes the symbol flags.
  EXPECT_EQ(pieces[0]->userFlags(), 0x1);
  EXPECT_EQ(pieces[1]->userFlags(), 0x800);
  // Clears the changed mark and hands the user flags back as they are, so that only the next call
  // could set the mark again.
  pieces[1]->setStoredFlags(pieces[1]->flags() & ~engine::NeuronChanged, pieces[1]->userFlags());
  atomicsOfString(*net, u"the"_qs, {.flags = {0x1, 0x800, 3}});
  EXPECT_FALSE(pieces[1]->checkFlags(engine::NeuronChanged));

  Ref<Neuron> firstTwo = atomizeString(*net, u"a b c"_qs, {.maxComponentCount = 2});
  EXPECT_EQ(entries(firstTwo.get()), "a:1 b:1");
  // The limited result is the very container that "a b" gives: what was cut off leaves no trace in
  // it.
  EXPECT_EQ(atomizeString(*net, u"a b"_qs, {}).get(), firstTwo.get());
  EXPECT_EQ(entries(atomizeString(*net, u"go go go"_qs, {}).get()), "go:3");
  EXPECT_EQ(atomizeString(*net, QString(), {}), nullptr);

  Ref<Neuron> doc = atomizeText(*net, u"One two. Three! Four five?"_qs, text::defaultSentenceSeparators(),
                                {.withSeparators = true, .componentFlags = 0x40});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->numberOfChildren(), 3u);
  EXPECT_EQ(doc->firstChild()->userFlags(), 0x40);
  EXPECT_EQ(text(doc.get()), u"One two. Three! Four five?"_qs);
  EXPECT_EQ(atomizeText(*net, QString(), text::defaultSentenceSeparators(), {.withSeparators = true}), nullptr);

  // Resetting the strings resets the containers too when words are strings.
  for (Neuron* n : {doc.get(), doc->firstChild(), lookupWord(*net, u"Three"_qs)}) {
    // One neuron of each level (text, component, word) is marked, so the reset has to reach all
    // three.
    n->temporary.stimulation.value = 2;
    n->setFlags(engine::NeuronFired);
  }
  resetStimulationAndFiredStateOfStrings(*net, true);
  for (Neuron* n : {doc.get(), doc->firstChild(), lookupWord(*net, u"Three"_qs)}) {
    EXPECT_EQ(n->temporary.stimulation.value, 0.0f);
    EXPECT_FALSE(n->checkFlags(engine::NeuronFired));
  }
}

TEST(TextAtomizingTest, Lookups) {
  auto net = textNet(true, text::initUpperCharsTable());
  Ref<Neuron> ab = atomizeString(*net, u"a b"_qs, {});
  Ref<Neuron> ba = atomizeString(*net, u"b a"_qs, {});
  // This mode keeps a:1 a:1 b:1, while the default on the next line merges to a:3 b:1. The phrase
  // checks below depend on the difference.
  Ref<Neuron> aab = atomizeString(*net, u"a a b"_qs, {.wordMode = WordMode | 0x1C, .stringMode = WordMode | 0x1C});
  Ref<Neuron> aaab = atomizeString(*net, u"a a a b"_qs, {});
  EXPECT_EQ(lookupString(*net, u"A B"_qs), ab.get());
  EXPECT_EQ(lookupString(*net, u"a b c"_qs), nullptr);
  EXPECT_EQ(lookupString(*net, u"b"_qs), lookupWord(*net, u"B"_qs));
  EXPECT_EQ(lookupWord(*net, u"zzz"_qs), nullptr);

  // Turns a result without value into an empty list, so an unknown word and a search without
  // holders look alike here; the unknown word is therefore checked with has_value below.
  auto found = [&](const QString& s, bool phrase) {
    std::vector<Neuron*> r;
    if (auto hits = lookupSubstring(*net, s, phrase)) r = hits->objects();
    return r;
  };
  // Without phrase the order of the words does not matter, so "b a" is a holder too. The list is
  // expected in the order the containers were made.
  EXPECT_EQ(found(u"a b"_qs, false), (std::vector<Neuron*>{ab.get(), ba.get(), aab.get(), aaab.get()}));
  EXPECT_EQ(found(u"a b"_qs, true), (std::vector<Neuron*>{ab.get(), aab.get(), aaab.get()}));
  // The merged entry a:3 is not taken as two a's before b, though the line above shows that it
  // does match a single a before b.
  EXPECT_EQ(found(u"a a b"_qs, true), (std::vector<Neuron*>{aab.get()}));  // 'a a a b' does not match
  EXPECT_EQ(found(u"b"_qs, true), (std::vector<Neuron*>{lookupWord(*net, u"b"_qs)}));
  EXPECT_FALSE(lookupSubstring(*net, u"a zzz"_qs, false).has_value());

  QStringList skipped;
  std::vector<Neuron*> words = lookupWordsOfString(*net, u"a x b a"_qs, 1, &skipped);
  // Four words less the unknown x leave three, because the repeated a is listed twice.
  EXPECT_EQ(words.size(), 3u);
  EXPECT_EQ(skipped, QStringList{u"X"_qs});  // converted by the net's table
}

// The licence texts: the text comes back from the neurons, equal words are
// one neuron, and phrases are found in order only.
TEST(TextAtomizingTest, LicenceTexts) {
  QDir folder(u"/usr/share/common-licenses"_qs);
  QStringList names = folder.entryList(QDir::Files, QDir::Name);
  // The test reads files of the running system and stops here where the folder is absent or holds
  // fewer than 10.
  ASSERT_GE(names.size(), 10);
  auto net = textNet(true);
  // This net is filled without separator runs, so its string neurons are words alone and can be
  // counted directly at the end.
  auto folded = textNet(true, text::initUpperCharsTable());
  QSet<QString> spellings, foldedSpellings;
  std::vector<Ref<Neuron>> documents;
  std::vector<QString> contents;
  for (const QString& name : names) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString content = QString::fromUtf8(file.readAll());
    // With minSymbolLen 1 no word is short enough for the word flags, so each word gets 0x800 and
    // the separator runs get nothing. The count of words below tells the two apart by this flag.
    Ref<Neuron> doc = atomizeText(*net, content, text::defaultSentenceSeparators(),
                                  {.withSeparators = true, .flags = {0, 0x800, 1}});
    ASSERT_TRUE(doc) << name.toStdString();
    atomizeText(*folded, content, text::defaultSentenceSeparators(), {});
    for (const QString& w : text::wordsUsingDefaultSeparation(content).value_or(QStringList{})) {
      spellings.insert(w);
      foldedSpellings.insert(text::stringByApplyingConversionTable(w, text::initUpperCharsTable()));
    }
    // Held until all files are atomized, so the comparison below also shows that later texts
    // sharing the same words leave the earlier ones intact.
    documents.push_back(doc);
    contents.push_back(content);
  }
  for (size_t i = 0; i < documents.size(); ++i) EXPECT_EQ(text(documents[i].get()), contents[i]) << i;
  // One neuron per distinct word (plus the separator runs in the first net).
  uint64_t words = 0;
  for (Neuron* n = firstStringNeuron(*net); n; n = n->nextNeuron()) words += n->checkUserFlags(0x800) ? 1 : 0;
  EXPECT_EQ(words, uint64_t(spellings.size()));
  EXPECT_EQ(numberOfStringNeurons(*folded), uint64_t(foldedSpellings.size()));
  EXPECT_EQ(lookupWord(*folded, u"License"_qs), lookupWord(*folded, u"LICENSE"_qs));

  auto inOrder = lookupSubstring(*folded, u"general public license"_qs, true);
  ASSERT_TRUE(inOrder);
  EXPECT_GT(inOrder->count(), 0u);
  for (Neuron* sentence : inOrder->objects())
    EXPECT_TRUE(counterChildrenAsStrings(sentence).join(u' ').toUpper().contains(u"GENERAL PUBLIC LICENSE"_qs));
  auto reversed = lookupSubstring(*folded, u"license public general"_qs, true);
  // All three words are known, so there is a result, but it is empty because no sentence holds
  // them in this order.
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->count(), 0u);
}

}  // namespace
}  // namespace orvix::search

namespace orvix::search {
namespace {

// Texts far longer than the slices the separation works in come out word
// for word as a whole: runs of separators and long words cross the slice
// ends, and the word limit stops early.
TEST(TextAtomizingTest, LongTextsSeparateAsAWhole) {
  QString content;
  // Each round adds 1 to 7 spaces and a numbered word. The x's follow "0word" and "1000word"
  // without a gap and so make one word of over 70000 units; the long newline runs come at 0 and
  // 1500.
  for (int i = 0; content.size() < 300000; ++i) {
    content += QString(i % 7 + 1, u' ') + QString::number(i) + QStringLiteral("word");
    if (i % 1000 == 0) content += QString(70000, u'x');  // a word longer than a slice
    if (i % 1500 == 0) content += QString(70000, u'\n');  // a separator run longer than a slice
  }
  auto net = textNet(true);
  Ref<Neuron> whole = atomizeText(*net, content, text::defaultSentenceSeparators(),
                                  {.withSeparators = true, .flags = {0, 0x800, 1}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(text(whole.get()), content);
  const QStringList words = text::wordsUsingDefaultSeparation(content).value_or(QStringList{});
  auto plain = textNet(true);
  // Each word carries its own number, so none repeats, no entries merge, and the children can be
  // compared with the separated words one by one.
  Ref<Neuron> listed = atomizeString(
      *plain, content,
      {.separators = text::defaultWordSeparators(), .wordMode = WordMode | 0x100, .stringMode = WordMode | 0x100});
  ASSERT_TRUE(listed);
  EXPECT_EQ(counterChildrenAsStrings(listed.get()), words);
  // Without separator runs each range is a word, so a limit of 1000 must give exactly the first
  // 1000 words.
  Ref<Neuron> limited = atomizeString(*plain, content,
                                      {.separators = text::defaultWordSeparators(),
                                       .wordMode = WordMode | 0x100,
                                       .maxComponentCount = 1000,
                                       .stringMode = WordMode | 0x100});
  ASSERT_TRUE(limited);
  EXPECT_EQ(counterChildrenAsStrings(limited.get()), words.mid(0, 1000));
}

}  // namespace
}  // namespace orvix::search
