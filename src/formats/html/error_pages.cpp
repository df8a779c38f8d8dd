/*
 * Decides from a page's title, text and address whether it is an error page, and from its text
 * whether it is a rate-limit notice. Both functions compare against fixed phrase tables and keep
 * no state.
 */
#include "formats/html/error_pages.h"

#include "formats/link_predicates.h"
#include "text/buffer_compare.h"
#include "text/character_tables.h"

namespace orvix::formats {

namespace {

// Serves both the title and the start of the text.
const char* const kErrorTitles[] = {
    "403 Forbidden",  "403 Access Denied",        "404 Not Found",            "404 Page Not Found",
    "404 File Not Found", "404 Error File Not Found", "Error 404 Page Not found", "Page Not Found",
    "Sorry Page Not Found", "Error 404",
};
const char* const kNotFoundPhrases[] = {"not found", "does not exist", "doesn't exist", "nicht gefunden",
                                        "nicht vorhanden"};
const char* const kNotFoundFiles[] = {"/404.php", "/404.htm", "/404.html", "/404.shtml", "/404-index.html"};
const char* const kRateLimitTexts[] = {
    "You have exceeded the allowed page load frequency.",
    "Sorry. You have exceeded the allowed page load frequency. Come back later...",
    "You have exceeded the allowed page load frequency. Please try again in a minute.",
    "You have exceeded the allowed page load frequency. Please reload the page in 15 seconds.",
    "You have exceeded the allowed page load frequency. Wait a few seconds, then you can refresh and continue.",
    "You have exceeded the allowed page load frequency. Please wait a few seconds before reloading the page.",
    ("Due to spam, we limit the number of times a page can be loaded. You have exceeded the allowed page load "
     "frequency."),
    "You have exceeded the allowed page load frequency. Please wait a moment then try again. Thank you.",
    "Woah, slow down! You have exceeded the allowed page load frequency.",
};

// The tables must stay within ASCII, since a UTF-8 literal with other characters would be misread
// as Latin-1.
QString latin(const char* s) { return QString::fromLatin1(s); }

bool containsNoCase(const QString& s, const char* needle) { return containsSubstringNoCase(s, latin(needle)); }

}  // namespace

// Null strings are treated as empty ones. Title rules come first; the rules after them need text.
bool isErrorPageTitle(const QString& titleIn, const QString& textIn, const QString& urlIn) {
  const QString title = titleIn.isNull() ? QStringLiteral("") : titleIn;
  const QString text = textIn.isNull() ? QStringLiteral("") : textIn;
  const QString url = urlIn.isNull() ? QStringLiteral("") : urlIn;
  const uint8_t* alnum = text::alphaNumCharacterSetRep();

  if (!title.isEmpty()) {
    // The two flags are independent, so title and text may match different entries: "404 Not
    // Found" as title with a text starting "Page Not Found" is enough.
    bool titleMatched = false, textMatched = false;
    for (const char* e : kErrorTitles) {
      const QString error = latin(e);
      if (!titleMatched)
        titleMatched = text::hasPrefixNoCaseUsingCharacterSetRep(title, error, alnum) || hasSuffixNoCase(title, error);
      // An empty text counts as matching, so the title alone then decides.
      if (!textMatched) textMatched = text.isEmpty() || text::hasPrefixNoCaseUsingCharacterSetRep(text, error, alnum);
    }
    if (titleMatched) {
      if (textMatched) return true;
      // The title fits but the text does not start with a known phrase; it must then contain one
      // of these two somewhere.
      if (!text.isEmpty() && (containsNoCase(text, "404 Not Found") || containsNoCase(text, "404 (Page not found)")))
        return true;
    }
    if (containsNoCase(title, "- 404 page -") && !text.isEmpty() &&
        containsNoCase(text, "page doesn't exist on this server"))
      return true;
    if (hasSuffixNoCase(url, QStringLiteral("/403.php")) && containsNoCase(title, "403 Access Denied")) return true;
    if (url.endsWith(QLatin1String("/error.php")) && containsNoCase(title, "solicitada no existe")) return true;
  }
  // The remaining rules judge the text, so without one the answer is no.
  if (text.isEmpty()) return false;

  // The address must end in one of the listed file names and the text must contain a phrase:
  // ".../404.html" with "Seite nicht gefunden" is an error page, while the address alone is not.
  if (!url.isEmpty() && url.contains(QLatin1String("/404"))) {
    bool fileMatches = false;
    for (const char* f : kNotFoundFiles) fileMatches = fileMatches || hasSuffixNoCase(url, latin(f));
    if (fileMatches)
      for (const char* p : kNotFoundPhrases)
        if (containsNoCase(text, p)) return true;
  }
  // Compares the whole text, so a longer page that merely quotes this sentence does not match.
  return text::equalStringsNoCaseUsingCharacterSetRep(text, QStringLiteral("Sorry server is too busy please try again later"),
                                                      alnum);
}

bool exceededPageLoadFrequencyTitle(const QString&, const QString& text) {
  if (text.isEmpty()) return false;
  const uint8_t* alpha = text::alphaCharacterSetRep();
  // Here too the whole text must equal a message. That is why longer variants of the same sentence
  // have entries of their own.
  for (const char* message : kRateLimitTexts)
    if (text::equalStringsNoCaseUsingCharacterSetRep(text, latin(message), alpha)) return true;
  return false;
}

}  // namespace orvix::formats
