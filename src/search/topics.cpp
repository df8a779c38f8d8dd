/*
 * Builds summaries of a text and picks the topics of containers. summarizeText atomizes the text
 * into the text net, stimulates its important symbols, and hands the container to
 * summarizeStimulated, which scores the parts and turns a length budget into a signal limit.
 * assembleInto then writes the parts above that limit, in text order, into a plain or an
 * attributed sink. summarizeStimulatedNeuron and the assemble and merge functions start later on
 * this path and read stimulation that must already be there. getTopicsOfContainers is separate: it
 * counts symbols in scratch fields of the neurons, so runs over the same neurons must not overlap.
 */
#include "search/topics.h"

#include <QHash>
#include <algorithm>
#include <cmath>

#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/text_atomizing.h"
#include "text/character_tables.h"
#include "text/string_cleaning.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

using engine::DendriformPool;
using engine::Neuron;
using engine::NeuralNet;
using engine::poolCounter;
using engine::poolNeuron;

// Walks the children depth first, so parts come out in the order of the pools. A flagged child is
// taken and not entered, which means parts inside parts are not listed. Any one bit of flags is
// enough; with flags 0 nothing is ever taken. Nesting deeper than 64 levels is ignored.
void collectParts(Neuron* c, uint64_t flags, std::vector<Neuron*>& out, int depth) {
  if (depth > 64) return;
  // The children have to be in memory before their pool is read.
  engine::swapInIfNeeded(c);
  const DendriformPool* pool = c->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* child = poolNeuron(*pool, i);
    const uint16_t k = poolCounter(*pool, i);
    // A counter of 3 lists a flagged child three times in a row, or enters a plain container three
    // times.
    for (uint16_t r = 0; r < k; ++r) {
      if (child->userFlags() & flags)
        out.push_back(child);
      else if (!child->atomic())
        collectParts(child, flags, out, depth + 1);
    }
  }
}

bool isLineEnd(char16_t c) {
  return c == 0x0003 || c == 0x000A || c == 0x000C || c == 0x000D || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
         c == 0xFFFC;
}

}  // namespace

// Gives an empty list for a null container and never lists the container itself. The pointers hold
// no reference, so the container has to stay alive while they are used.
std::vector<Neuron*> partsOfContainer(Neuron* container, uint64_t componentFlags) {
  std::vector<Neuron*> parts;
  if (container) collectParts(container, componentFlags, parts, 0);
  return parts;
}

Ref<Neuron> atomizeTextForSummarization(NeuralNet& net, const QString& text, const SummaryOptions& options,
                                        uint64_t componentMode, uint64_t textMode) {
  if (text.isEmpty()) return nullptr;
  // Words shorter than minSymbolLen get the caller's wordFlags, longer ones the symbol flags that
  // later make them count as symbols.
  const WordFlags flags{options.wordFlags, KognarNeuron::symbolFlags(), options.minSymbolLen};
  return atomizeText(net, text, options.paragraphs ? text::defaultLineSeparators() : text::defaultSentenceSeparators(),
                     {.separators = text::defaultWordSeparators(),
                      .withSeparators = !net.indexed(),
                      .flags = flags,
                      .componentFlags = options.componentFlags,
                      .componentMode = componentMode,
                      .textMode = textMode});
}

void stimulateSymbolsOfContainersForSummarization(const std::vector<Neuron*>& containers, NeuralNet& textNet,
                                                  NeuralNet& databaseNet, SeeAlsoWeightHandler handler,
                                                  void* context) {
  // The reset has to come first, because stimulation left from a previous run would add to the new
  // signals.
  resetTextNet(textNet, databaseNet);
  const float mean =
      containers.empty()
          ? 0.0f
          : stimulateSymbolsOfContainers(databaseNet, containers, {.weightHandler = handler, .context = context},
                                         nullptr);
  textNet.setDefaultThreshold(mean);
}

namespace {

// The plain string of a text.
const QString& plainOf(const QString& text) { return text; }
const QString& plainOf(const text::AttributedString& text) { return text.string(); }
// A null string means that no text was given, and the container's own text is used instead. An
// attributed string always counts as given, even when it is empty.
bool isNil(const QString& text) { return text.isNull(); }
bool isNil(const text::AttributedString&) { return false; }

// Where the assembled summary goes: a plain string, or an attributed string
// that takes each component from the given attributed text and the gaps
// through its plain text.
struct PlainSink {
  // Starts empty but not null, so a summary without any chosen component differs from the null
  // string returned when there is no container.
  QString result = QStringLiteral("");
  const QString& plain() const { return result; }
  void appendGap(const QString& gap) { result += gap; }
  void appendComponent(const QString& component) { result += component; }
};

struct AttributedSink {
  const text::AttributedString& text;
  text::AttributedString result;
  const QString& plain() const { return result.string(); }
  void appendGap(const QString& gap) { result.append(gap); }
  void appendComponent(const QString& component) {
    // A component that does not occur literally in the text adds nothing.
    const qsizetype at = text.string().indexOf(component);
    if (at >= 0) result.append(text.attributedSubstring(makeRange(uint64_t(at), uint64_t(component.size()))));
  }
};

template <typename Sink>
void assembleInto(const std::vector<Neuron*>& components, const std::vector<float>& signalValues, const QString& text,
                  const ComponentAssembly& assembly, Sink& sink);

// The summary of a stimulated container; queryBased stands for the
// options' own (which summarizeText does not use).
template <typename Text>
Text summarizeStimulated(Neuron* container, const Text& text, const SummaryOptions& options, bool queryBased);

template <typename Text>
Text summarize(const Text& text, NeuralNet& databaseNet, NeuralNet& textNet, const SummaryOptions& options,
               bool* found) {
  // The reference keeps the container alive until the summary is finished. found lets the caller
  // tell a missing container from an empty summary.
  Ref<Neuron> container = atomizeTextForSummarization(textNet, plainOf(text), options);
  *found = bool(container);
  if (!container) return Text();
  stimulateSymbolsOfContainersForSummarization({container.get()}, textNet, databaseNet, options.handler,
                                               options.context);
  Text summary = summarizeStimulated(container.get(), text, options, false);
  // The summary reads the parts of the container, so this must not move ahead of it.
  container->disconnectContainerIfObsolete(true);
  return summary;
}

template <typename Text>
Text summarizeStimulated(Neuron* container, const Text& text, const SummaryOptions& options, bool queryBased) {
  const bool automatic = options.automatic;
  const float amount = options.amount;
  const uint64_t length = options.length, minSymbolCount = options.minSymbolCount;
  const uint64_t componentFlags = options.componentFlags;
  std::vector<Neuron*> parts = partsOfContainer(container, componentFlags);
  // A text of a single component can be the component itself. It is returned whole if it is
  // flagged and fits the length, otherwise the summary is empty.
  if (parts.empty()) {
    if ((container->userFlags() & componentFlags) && (length == 0 || lengthOfNeuron(container) <= length))
      return isNil(text) ? Text(copyOfText(container)) : text;
    return Text(QStringLiteral(""));
  }
  std::vector<float> signalValues(parts.size(), 0.0f);
  std::vector<uint64_t> lengths(parts.size(), 0);
  double sum = 0;
  uint64_t counted = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    Neuron* p = parts[i];
    // Repeats are cleared so that one neuron is not counted twice in the mean and the budget. The
    // slot stays as null to keep the indexes in step with signalValues and lengths.
    if (std::find(parts.begin(), parts.begin() + long(i), p) != parts.begin() + long(i)) {
      parts[i] = nullptr;  // a repeated part stays at its first position only
      continue;
    }
    lengths[i] = lengthOfNeuron(p);
    KognarNeuron* k = asKognar(p);
    const uint64_t symbols = k ? k->numberOfSymbols() : 0;
    const bool tooLong = length != 0 && !p->atomic() && lengths[i] > length;
    // A part without symbols always stops here, as 0 is never above minSymbolCount, so the
    // division below cannot be by zero. An atomic part is exempt from the length limit. For
    // queries, a part with 4 symbols and 4 stimulations is left out, one with 3 stimulations
    // stays.
    if (tooLong || symbols <= minSymbolCount || (queryBased && p->numberOfStimulations() >= symbols)) continue;
    // The average per symbol keeps long parts from winning by size: 6.0 over 4 symbols gives 1.5
    // and beats 8.0 over 10 symbols, which gives 0.8.
    signalValues[i] = p->stimulation() / float(symbols);
    sum += signalValues[i];
    ++counted;
  }
  const uint64_t T = isNil(text) ? lengthOfNeuron(container) : uint64_t(plainOf(text).size());
  // For a text of 1000 units, amount 0.5 and length 300 give min(300, 500) = 300; amount alone
  // gives 500, length alone 300, and neither the full 1000.
  uint64_t budget;
  if (amount > 0 && length > 0)
    budget = std::min<uint64_t>(length, uint64_t(double(amount) * double(T)));
  else if (amount > 0)
    budget = uint64_t(double(amount) * double(T));
  else
    budget = length ? length : T;
  // Parts skipped above are not in the mean, so they do not pull it down.
  const double mean = counted ? sum / double(counted) : 0;
  std::vector<size_t> candidates;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i]) continue;
    // The comparison with the mean is strict: if only one part was counted, it equals the mean and
    // automatic mode keeps nothing. Rejected parts get signal 0, which no limit lets through.
    const bool keep = signalValues[i] > 0 && (!automatic || signalValues[i] > mean);
    if (keep)
      candidates.push_back(i);
    else
      signalValues[i] = 0;
  }
  // The sort is stable, so parts with equal signals stay in text order.
  std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) { return signalValues[a] > signalValues[b]; });
  // The limit is the signal of the first candidate that is left out. With signals 0.9, 0.7, 0.4,
  // lengths 50, 60, 40 and budget 100, the second part brings the sum to 110, so the limit becomes
  // 0.4 and the first two are taken. The part that reaches the budget is still included. Assembly
  // wants signals above the limit, so a part equal to it stays out. If the budget is never
  // reached, the limit stays 0 and all candidates are taken.
  float limit = 0;
  uint64_t used = 0;
  for (size_t c = 0; c < candidates.size(); ++c) {
    used += lengths[candidates[c]];
    if (used >= budget) {
      limit = c + 1 < candidates.size() ? signalValues[candidates[c + 1]] : 0.0f;
      break;
    }
  }
  // Only a null separator is replaced by the default marker; an empty one is passed on and means
  // gaps without a marker.
  return assembleStimulatedNeurons(
      parts, signalValues, text,
      {.aboveLimit = limit,
       .paragraphs = options.paragraphs,
       .separator = options.separator.isNull() ? QStringLiteral("[...]") : options.separator,
       .maxLines = INT64_MAX});
}

// signalValues belongs to components by index, and a missing entry counts as 0. Any run of skipped
// components leads to at most one gap, written just before the next component that is taken.
template <typename Sink>
void assembleInto(const std::vector<Neuron*>& components, const std::vector<float>& signalValues, const QString& text,
                  const ComponentAssembly& assembly, Sink& sink) {
  const float aboveLimit = assembly.aboveLimit;
  const bool paragraphs = assembly.paragraphs;
  const QString& separator = assembly.separator;
  const int64_t maxLines = assembly.maxLines;
  if (components.empty() || maxLines == 0) return;
  const QString inlineGap = separator + u' ';
  // In line and paragraph gaps the marker opens the new line, as in "\n[...] ", ahead of the
  // component.
  const QString lineGap = separator.isEmpty() ? QStringLiteral("\n") : QStringLiteral("\n") + separator + u' ';
  const QString paragraphGap =
      separator.isEmpty() ? QStringLiteral("\n\n") : QStringLiteral("\n\n") + separator + u' ';
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint8_t* componentSeparators = paragraphs ? text::defaultLineSeparators() : text::defaultSentenceSeparators();

  // The given text's components (each with its trailing separators), by
  // their letters and digits under a conversion table.
  QHash<QString, QString> byKey;
  // Remembers which table the keys were made with, so the dictionary is built only when a
  // component first needs it and again when a component's net uses another table.
  text::ConversionTable keyTable = nullptr;
  bool dictionaryBuilt = false;
  // A separator run is joined to the component before it and closes it, so the stored value keeps
  // its original punctuation and blanks. A run with no open component is dropped. When two
  // components share a key, the later one replaces the earlier.
  auto buildDictionary = [&](text::ConversionTable table) {
    QString current;
    bool open = false;
    auto finish = [&] {
      if (open) byKey.insert(text::stringByRemovingNonAlphaNumericCharactersAndApplyingConversionTable(current, table),
                             current);
      open = false;
      current.clear();
    };
    text::enumerateComponentsUsingBlock(
        text,
        [&](const QString&, const char16_t* characters, uint64_t location, uint64_t length, bool separatorRun) {
          const QString piece = QString(reinterpret_cast<const QChar*>(characters + location), qsizetype(length));
          if (separatorRun) {
            if (open) {
              current += piece;
              finish();
            }
          } else {
            finish();
            current = piece;
            open = true;
          }
          return false;
        },
        componentSeparators);
    // Stores the last component of a text that does not end with separators.
    finish();
    keyTable = table;
    dictionaryBuilt = true;
  };

  bool first = true, gapPending = false, previousWhite = true;
  uint64_t skippedLineEnds = 0;
  // Counts the breaks appended here, not those inside a component. The limit is checked between
  // components, so a round that adds several breaks can go past it.
  int64_t lines = 0;
  for (size_t i = 0; i < components.size() && lines < maxLines; ++i) {
    Neuron* c = components[i];
    if (!c) continue;
    const text::ConversionTable table = c->neuralNet() ? c->neuralNet()->conversionTable() : nullptr;
    QString s;
    // With a conversion table the neuron holds converted text, so the original spelling is looked
    // up in the given text. Both sides are reduced to converted letters and digits, which makes
    // punctuation irrelevant. A component that cannot be looked up is passed over without marking
    // a gap.
    if (table) {
      if (text.isNull()) continue;
      if (!dictionaryBuilt || keyTable != table) buildDictionary(table);
      const QString key = text::stringByRemovingNonAlphaNumericCharactersAndApplyingConversionTable(copyOfText(c), table);
      auto it = byKey.constFind(key);
      if (it == byKey.constEnd()) continue;
      s = it.value();
    } else {
      s = copyOfText(c);
    }
    const char16_t E = s.isEmpty() ? 0 : s.back().unicode();
    const float signal = i < signalValues.size() ? signalValues[i] : 0.0f;
    // A component of nothing but blanks is treated as skipped, whatever its signal.
    if (signal > aboveLimit && !s.trimmed().isEmpty()) {
      // Components skipped before the first one taken leave no marker, and neither do those after
      // the last one.
      if (!first) {
        // Sentences stay on the same line unless a line end was skipped between them. If A is
        // taken, B with its line end skipped and C taken, the result is A, a new line, the marker
        // and C. Two or more skipped line ends give a blank line, provided the last component
        // taken did not end in white space. Paragraphs always use the single line form.
        if (!paragraphs && skippedLineEnds == 0) {
          if (!sink.plain().isEmpty() && !text::characterIsMember(white, sink.plain().back().unicode()))
            sink.appendGap(QStringLiteral(" "));
          if (gapPending) sink.appendGap(inlineGap);
        } else if (!paragraphs && !previousWhite && skippedLineEnds >= 2) {
          sink.appendGap(gapPending ? paragraphGap : QStringLiteral("\n\n"));
          lines += 2;
        } else {
          sink.appendGap(gapPending ? lineGap : QStringLiteral("\n"));
          lines += 1;
        }
      }
      sink.appendComponent(s);
      if (isLineEnd(E)) {
        sink.appendGap(QStringLiteral("\n"));
        lines += 1;
      }
      previousWhite = text::characterIsMember(white, E);
      skippedLineEnds = 0;
      first = false;
      gapPending = false;
    } else {
      if (isLineEnd(E)) ++skippedLineEnds;
      gapPending = true;
    }
  }
}

}  // namespace

QString summarizeText(const QString& text, NeuralNet& databaseNet, NeuralNet& textNet, const SummaryOptions& options) {
  bool found = false;
  return summarize(text, databaseNet, textNet, options, &found);
}

std::optional<text::AttributedString> summarizeText(const text::AttributedString& text, NeuralNet& databaseNet,
                                                    NeuralNet& textNet, const SummaryOptions& options) {
  bool found = false;
  text::AttributedString summary = summarize(text, databaseNet, textNet, options, &found);
  // Tells a text without a container apart from one whose summary came out empty.
  if (!found) return std::nullopt;
  return summary;
}

// Expects a container that is already stimulated and only scores and assembles it. Here queryBased
// is honoured, unlike in summarizeText.
QString summarizeStimulatedNeuron(Neuron* container, const QString& text, const SummaryOptions& options) {
  if (!container) return QString();
  return summarizeStimulated(container, text, options, options.queryBased);
}

text::AttributedString summarizeStimulatedNeuron(Neuron* container, const text::AttributedString& text,
                                                 const SummaryOptions& options) {
  if (!container) return text::AttributedString();
  return summarizeStimulated(container, text, options, options.queryBased);
}

QString assembleStimulatedNeurons(const std::vector<Neuron*>& components, const std::vector<float>& signalValues,
                                  const QString& text, const ComponentAssembly& assembly) {
  PlainSink sink;
  assembleInto(components, signalValues, text, assembly, sink);
  return sink.result;
}

text::AttributedString assembleStimulatedNeurons(const std::vector<Neuron*>& components,
                                                 const std::vector<float>& signalValues,
                                                 const text::AttributedString& text,
                                                 const ComponentAssembly& assembly) {
  AttributedSink sink{text, {}};
  // All appends happen inside one editing pair; the early return in assembleInto leaves only that
  // function, so endEditing is still reached.
  sink.result.beginEditing();
  assembleInto(components, signalValues, text.string(), assembly, sink);
  sink.result.endEditing();
  return sink.result;
}


namespace {
// Takes every part with stimulation above 0. There is no division by symbols, no budget and no
// removal of repeats, so a part with a counter of 2 can appear twice.
template <typename Text>
Text assembleStimulatedContainer(Neuron* container, const Text& text, bool paragraphs, const QString& separator,
                                 int64_t maxLines, uint64_t componentFlags) {
  if (!container) return Text(QStringLiteral(""));
  const std::vector<Neuron*> parts = partsOfContainer(container, componentFlags);
  if (parts.empty()) {
    if (!(container->userFlags() & componentFlags)) return Text(QStringLiteral(""));
    return isNil(text) ? Text(copyOfText(container)) : text;
  }
  std::vector<float> signalValues;
  signalValues.reserve(parts.size());
  for (Neuron* p : parts) signalValues.push_back(p->stimulation());
  return assembleStimulatedNeurons(parts, signalValues, text,
                                   ComponentAssembly{.aboveLimit = 0,
                                                     .paragraphs = paragraphs,
                                                     .separator = separator.isNull() ? QStringLiteral("[...]") : separator,
                                                     .maxLines = maxLines});
}
}  // namespace

QString assembleStimulatedNeuron(Neuron* container, const QString& text, bool paragraphs, const QString& separator,
                                 int64_t maxLines, uint64_t componentFlags) {
  return assembleStimulatedContainer(container, text, paragraphs, separator, maxLines, componentFlags);
}

text::AttributedString assembleStimulatedNeuron(Neuron* container, const text::AttributedString& text, bool paragraphs,
                                                const QString& separator, int64_t maxLines, uint64_t componentFlags) {
  return assembleStimulatedContainer(container, text, paragraphs, separator, maxLines, componentFlags);
}

QString mergeStimulatedChildrenOfContainer(Neuron* container, float aboveLimit, uint64_t componentFlags) {
  if (!container) return QString();
  const std::vector<Neuron*> parts = partsOfContainer(container, componentFlags);
  if (parts.empty()) return (container->userFlags() & componentFlags) ? copyOfText(container) : QStringLiteral("");
  QString merged = QStringLiteral("");
  for (Neuron* p : parts)
    if (p->stimulation() > aboveLimit) merged += copyOfText(p);
  return merged;
}

QString mergeStimulatedRangeOfContainer(Neuron* container, float aboveLimit, uint64_t componentFlags) {
  if (!container) return QString();
  const std::vector<Neuron*> parts = partsOfContainer(container, componentFlags);
  if (parts.empty()) return (container->userFlags() & componentFlags) ? copyOfText(container) : QStringLiteral("");
  // first starts past the end as the sign that nothing was found. If parts 1 and 3 of five are
  // above the limit, parts 1 to 3 are joined, including the weak part 2.
  size_t first = parts.size(), last = 0;
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i]->stimulation() > aboveLimit) {
      first = std::min(first, i);
      last = i;
    }
  if (first == parts.size()) return QString();
  QString merged = QStringLiteral("");
  for (size_t i = first; i <= last; ++i) merged += copyOfText(parts[i]);
  return merged;
}

SignalNeuronArray getTopicsOfContainers(NeuralNet& net, const std::vector<Neuron*>& containers,
                                        TopicWeightHandler handler, void* context, float combine, uint64_t maxCount) {
  SignalNeuronArray result;
  std::vector<Neuron*> symbols;
  for (Neuron* c : containers) {
    KognarNeuron* k = asKognar(c);
    if (!k) continue;
    const size_t before = symbols.size();
    // Room is made for the largest possible number of symbols, then cut back to what getSymbols
    // really wrote.
    symbols.resize(before + k->numberOfSymbols());
    Neuron** end = k->getSymbols(symbols.data() + before);
    symbols.resize(size_t(end - symbols.data()));
  }
  if (symbols.empty()) return result;
  // Counts all containers passed in, also those that gave no symbols.
  const uint64_t N = containers.size();
  resetTempKeys(net);
  std::vector<Neuron*> distinct;
  // Clearing needs its own pass: a symbol can occur many times in the list, and clearing while
  // counting would lose its earlier occurrences.
  for (Neuron* s : symbols) s->temporary.stimulation.user = 0;
  for (Neuron* s : symbols) {
    // Symbols of the receiving net itself are not topics. The others enter distinct at their first
    // occurrence, which sets the order used below.
    if (s->neuralNet() == &net) continue;
    if (s->temporary.stimulation.user++ == 0) distinct.push_back(s);
  }
  struct Topic {
    Neuron* symbol;
    uint64_t length;
    float weight;
  };
  std::vector<Topic> topics;
  uint32_t key = 1;
  const size_t D = distinct.size();
  for (size_t k = 0; k < D; ++k) {
    Neuron* s = distinct[k];
    const uint32_t n = uint32_t(s->temporary.stimulation.user);
    uint32_t G = 0, P = 0;
    if (KognarNeuron* kn = asKognar(s)) kn->symbolOccurrencesGlobal(&G, &P, key);
    key = nextSymbolKey(key);
    // With a single container, a symbol found 3 times locally and 3 times globally occurs nowhere
    // else and is dropped; with 5 global occurrences it stays.
    if (P == 0 || (N == 1 && G <= n)) continue;
    const uint64_t L = lengthOfNeuron(s);
    if (L == 0) continue;
    // Runs from 0 to just below 1 by first occurrence: four symbols give 0, 0.25, 0.5 and 0.75.
    const double position = double(k) / double(D);
    float weight = KognarNeuron::localSymbolWeight(n, position, G, P, L);
    if (handler) {
      // The handler sees the computed weight and its answer replaces it; an answer of 0 or less
      // removes the symbol.
      weight = handler({.symbol = s,
                        .length = L,
                        .localCount = n,
                        .globalCount = G,
                        .inParentsCount = P,
                        .numberOfContainers = N,
                        .relativePosition = position,
                        .weight = weight},
                       context);
    }
    if (weight > 0) topics.push_back({s, L, weight});
  }
  // Sorting happens only when something has to be cut; otherwise the order of first occurrence
  // remains. The cut comes before merging, so fewer than maxCount topics can be returned.
  if (maxCount >= 1 && maxCount <= 0x7FFFFFFFFFFFFFFEull && topics.size() > maxCount) {
    std::stable_sort(topics.begin(), topics.end(), [](const Topic& a, const Topic& b) { return a.weight > b.weight; });
    topics.resize(maxCount);
  }
  if (combine > 0 && combine <= 1) {
    const uint64_t options = combine < 1 ? 18 : 16;
    for (size_t i = 0; i < topics.size(); ++i) {
      const uint64_t l = topics[i].length;
      // A topic absorbs only topics of its own length or longer: with length 4 and combine 0.5,
      // those of 4 to 8 units are compared. With combine 1 the lengths must be equal.
      const uint64_t maxLength = uint64_t(double(l) / double(combine));
      for (size_t j = 0; j < topics.size();) {
        const Topic& t = topics[j];
        if (j != i && t.length >= l && t.length <= maxLength &&
            analogyToString(topics[i].symbol, t.symbol, options) >= combine) {
          // The weight has to be read before the erase, since t refers into the vector. After it
          // the next topic has moved to j, so j stays. If j was before i, the current topic moved
          // down too: with i 3 and j 1 it is now at 2.
          topics[i].weight = std::max(topics[i].weight, t.weight);
          topics.erase(topics.begin() + long(j));
          if (j < i) --i;
          continue;
        }
        ++j;
      }
    }
  }
  // Merging may have raised weights, but the topics are not sorted again and are added in the
  // order they already had.
  for (const Topic& t : topics) addNeuron(result, t.symbol, t.weight);
  return result;
}

}  // namespace orvix::search
