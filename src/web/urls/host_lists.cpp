/*
 * Holds the fragments that the link classification looks for in an address. The code there turns
 * most of these arrays into substring sets on first use and asks whether an address contains at
 * least one entry, so an entry can match in the host, the path or the query alike. The address is
 * lower-cased for that search but the entries are not, so an entry with a capital letter would not
 * be found. The closing nullptr is the only mark of an array's length. Order carries no meaning
 * for a containment test, except in kVendorLinks, whose last entry is treated apart.
 */
#include "web/urls/host_lists.h"

namespace orvix::web::hosts {

// Image-advertisement servers and paths.
const char* const kImageAds[] = {
    "doubleclick.net/", "/ad.doubleclick.", "googlesyndication.com/simgad", "tpc.googlesyndication.",
    "adimg.", "/adimage", "/adimages/", "/banners/", "/bannerads/", "ads.pointroll.", "adserver.yahoo.",
    "imageads.", "/ad_images/", "/adbanner", "amazon-adsystem.com", "media.net/",
    nullptr};

// Script and frame servers of ad networks.
const char* const kAdSense[] = {
    "googlesyndication.com", "googleadservices.com", "pagead2.", "/pagead/", "adservice.google.",
    "doubleclick.net", "adnxs.com", "adsrvr.org", "advertising.com", "adform.net", "adtech.",
    "criteo.com", "criteo.net", "outbrain.com", "taboola.com", "revcontent.com", "zedo.com",
    "openx.net", "pubmatic.com", "rubiconproject.com", "casalemedia.com", "contextweb.com",
    "serving-sys.com", "yieldmanager.", "smartadserver.com", "adition.com", "adroll.com",
    "bidswitch.net", "mathtag.com", "moatads.com", "quantserve.com", "scorecardresearch.com",
    "sharethrough.com", "spotxchange.com", "teads.tv", "tribalfusion.com", "undertone.com",
    "valueclick.", "yieldmo.com", "33across.com", "adblade.com", "bidvertiser.com",
    "infolinks.com", "propellerads.com",
    nullptr};

// Ad frames, click scripts and banner paths, and ad and affiliate hosts.
const char* const kCommonAds[] = {
    "/adframe", "/adframes/", "/adclick", "/adclk", "/adlog.", "/adjs.", "/adlink", "/adredir",
    "/adspace", "/adspot", "/adtrack", "/advert.", "/advertise.", "/advertisement", "/advertising/",
    "/adx.", "/adxml", "/banner.php", "/banner.cgi", "/banner_ads", "/bannerclick", "/banners.php",
    "/clickserve", "/clicktrack", "/sponsor/", "/sponsored/", "/sponsors/", "/popunder", "/popup_ad",
    "/textad", "/affiliate/", "/affiliates/", "/aff_c?", "/aff.php", "/afflink", "/partner/click",
    "/track/click", "/servlet/ajrotator", "/openx/", "/phpadsnew/", "/phpads/", "/adsys/",
    "/adsystem/", "/adview", "/adcontent", "/adcode", "/ad-frame", "/ad-server", "/ad-tag",
    "/ad_frame", "/ad_server", "/ad_tag", "/adserve", "/google_ads", "/googleads", "admarketplace.",
    "adbrite.com", "adbureau.net", "adcash.com", "adclickmedia.", "adengage.com", "adf.ly",
    "adfarm", "adhese.com", "adition.", "adland.", "adlegend.com", "admeld.com", "adocean.",
    "adriver.ru", "adsafeprotected.com", "adsonar.com", "adspeed.", "adtechus.com", "adzerk.net",
    "affiliatefuture.", "affiliatewindow.com", "awin1.com", "clickbank.net", "commission-junction.",
    "linksynergy.com",
    nullptr};

const char* const kAdPaths[] = {
    "/ad/", "/ad_", "/ads", "/adv/", "/adv.php", "/adverts/", "/adclick.", "/adview.", "/ad_detail.",
    "/adref/", "/ad_refresh.", "_adbox.html", "/iframead/display.aspx",
    nullptr};

// Sites whose addresses hold "ads" or ad-like paths without being ads.
const char* const kAdPathExceptions[] = {
    "adsabs.harvard.edu", "adslgate.", "uploads", "readspeaker.", "/adsk/",
    nullptr};

// Travel, portal and marketing sites that serve ads.
const char* const kCommonAdHosts[] = {
    "expedia.com", "travelocity.com", "orbitz.com", "kayak.com", "priceline.com", "hotels.com",
    "booking.com/", "msn.com/", "aol.com/", "hubspot.com", "marketo.com", "mailchimp.com",
    nullptr};

// Share, bookmark, subscribe and login endpoints that carry a query.
const char* const kBookmarkletsWithQuery[] = {
    "facebook.com/sharer", "facebook.com/share.php", "facebook.com/dialog/share", "facebook.com/dialog/feed",
    "facebook.com/login", "facebook.com/plugins/", "twitter.com/share", "twitter.com/intent/",
    "twitter.com/home?status", "x.com/intent/", "x.com/share", "reddit.com/submit", "digg.com/submit",
    "del.icio.us/post", "delicious.com/save", "delicious.com/post", "stumbleupon.com/submit",
    "linkedin.com/sharearticle", "linkedin.com/cws/share", "linkedin.com/uas/login",
    "pinterest.com/pin/create", "tumblr.com/share", "tumblr.com/widgets/share", "plus.google.com/share",
    "google.com/bookmarks/mark", "google.com/reader/link", "fusion.google.com/add", "mail.google.com/mail/?view=cm",
    "bufferapp.com/add", "buffer.com/add", "getpocket.com/save", "getpocket.com/edit", "instapaper.com/hello",
    "instapaper.com/edit", "news.ycombinator.com/submitlink", "slashdot.org/bookmark.pl", "technorati.com/faves",
    "myweb2.search.yahoo.com/myresults/bookmarklet", "bookmarks.yahoo.com/toolbar/savebm", "favorites.live.com/quickadd",
    "blogmarks.net/my/new.php", "newsvine.com/_tools/seed", "netvibes.com/subscribe", "feedly.com/i/subscription",
    "add.my.yahoo.com/rss", "bloglines.com/sub", "newsgator.com/ngs/subscriber",
    "feeds.feedburner.com/~s/", "vk.com/share.php", "telegram.me/share", "t.me/share", "wa.me/?text",
    "api.whatsapp.com/send", "web.whatsapp.com/send", "xing.com/spi/shares", "xing.com/social/share",
    "mix.com/add", "flipboard.com/bookmarklet", "evernote.com/clip.action", "weibo.com/share", "addthis.com/bookmark",
    nullptr};

// Share and join endpoints without a query.
const char* const kBookmarkletsWithoutQuery[] = {
    "addtoany.com/share", "sharethis.com/share", "addthis.com/share", "facebook.com/r.php", "twitter.com/signup",
    nullptr};

// The entries name the two pages for browsers without the script, so an address such as
// "google.com/recaptcha/api.js" does not match. stringURLIsRecaptcha() turns away addresses under
// 27 characters before it scans; the shortest entry has 33, so no match is lost. An entry shorter
// than 27 characters would make that limit matter.
const char* const kRecaptcha[] = {
    "google.com/recaptcha/api/noscript", "google.com/recaptcha/api/fallback", "recaptcha.net/recaptcha/api/fallback",
    nullptr};

// Entries that end in a dot leave the top-level domain open: "translate.google." covers
// "translate.google.de" and "translate.google.com". stringURLIsTranslation() wants at least 22
// characters in the whole address, which is more than some entries have, so a short entry such as
// "babelfish." counts only inside an address of that length.
const char* const kTranslation[] = {
    "translate.google.", "translate.googleusercontent.", "/translate_c?", "/translate_p?", "translate.yandex.",
    "bing.com/translator", "microsofttranslator.com", "babelfish.", "/babelfish/", "translate.reference.com",
    "deepl.com/translator",
    nullptr};

// Script names with their ".php" ending, so "viewtopic.php?t=5" holds an entry and "viewtopic/5"
// does not.
const char* const kTopics[] = {
    "viewtopic.php", "viewthread.php", "showtopic.php", "showpost.php", "showthread.php",
    nullptr};

// Plain words without a slash or dot to anchor them, so they match inside longer words too:
// "forum" covers "forums" and "board" covers "keyboard". The shortest entry, "yabb", has 4
// characters, which is also the least length that stringURLIsForum() accepts. A shorter entry
// would need that limit lowered.
const char* const kForums[] = {
    "comment", "forum", "board", "phpbb", "yabb",
    nullptr};

// Search engines' cached copies: cache paths and cache hosts (19 entries).
const char* const kCached[] = {
    "/cache?q=", "search/cache?", "/search/cache%3f", "search?q=cache:", "/search/srpcache?",
    "webcache.googleusercontent.", "cc.bingj.com/cache", "/cache.aspx?", "cache.yahoo", "cachedview.",
    "cache.baidu.com", "yandexwebcache.net", "/yandbtm?", "cache.naver.", "archive.is/", "archive.ph/",
    "archive.today/", "cachedview.nl", "timetravel.mementoweb.org",
    nullptr};

// Consent-management and analytics frames the page engine must not load.
const char* const kCrashy[] = {
    "consensu.org", "cookielaw.org", "google-analytics.com",
    nullptr};

// Microsoft portals, link forwarders, help and support; the last one counts
// only together with the services agreement or privacy statement paths.
const char* const kVendorLinks[] = {
    "go.microsoft.com", "msn.com", "microsofttranslator.com", "support.microsoft.com", "help.bing.microsoft.com",
    "privacy.microsoft.com", "account.microsoft.com", "login.live.com", "www.microsoft.com",
    nullptr};

// Search portals (host names and host-name parts).
const char* const kSearchPortals[] = {
    "bing.", "search.brave.", "ecosia.", "duckduckgo.", "startpage.", "ixquick.", "qwant.", "yandex.",
    "baidu.", "naver.", "seznam.", "search.aol.", "teoma.", "lycos.", "hotbot.", "dogpile.",
    "metacrawler.", "webcrawler.", "excite.", "altavista.", "alltheweb.", "searx.", "mojeek.",
    "swisscows.", "metager.", "gigablast.", "yippy.", "wolframalpha.", "web.archive.org", "archive.org/wayback",
    "search.naver.", "daum.net", "sogou.", "yahoo.co.jp", "goo.ne.jp", "rambler.ru", "mail.ru/search",
    "search.com", "search.yahoo.", "entireweb.", "search.lycos.", "searchencrypt.", "presearch.", 
    "kagi.com", "neeva.", "search.disconnect.", "lukol.", "gibiru.", "onesearch.", "givero.", "ekoru.",
    "search.carrot2.", "qwant.com", "search.seznam.", "fireball.de", "web.de/search", "t-online.de/suche",
    "search.gmx.", "suche.web.de", "search.virgilio.", "arianna.", "search.orange.", "search.sapo.", "search.sky.",
    "search.bt.", "search.daum.", "search.zum.", "coccoc.com", "search.walla.", "najdi.si",
    nullptr};

const char* const kWikipediaHosts[] = {"wikipedia.org", "wikipedia.com", "wikimedia.org", nullptr};

// No curated source of disinformation domains has been adopted yet; the
// predicate answers NO until one is.
const char* const kDisinformationHosts[] = {nullptr};

}  // namespace orvix::web::hosts
