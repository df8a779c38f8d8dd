#include "app/start_up.h"

#include <QDir>

#include "app/support_paths.h"

#include "attributed/files/file_kinds.h"
#include "formats/html/document_properties_reader.h"
#include "formats/markdown/wiki_services/wiki_link_services_installation.h"
#include "service_strings/defaults_extensions.h"
#include "services/defaults.h"
#include "services/icons/workspace_icons.h"
#include "ui/widgets/appearance_monitor.h"
#include "web/transport/cookie_store.h"
#include "web/transport/download_request.h"

namespace orvix::app {

void installApplicationServices() {
  text::setPathExtensionsReader(
      [](const QString& key) { return services::pathExtensionsForKey(services::Defaults::standard(), key); });
  formats::installHTMLDocumentPropertiesReader();
  // Links and wiki links found in plain text while results are highlighted.
  formats::installWikiLinkServices();
  web::installURLContentsLoader();
  // The application's cookies outlive a run, in a private file; the
  // download helper is handed those of a page before it downloads it.
  web::HTTPCookieStorage::shared().setCookieFile(QDir(applicationSupportFolder()).filePath(QStringLiteral("Cookies.txt")));
  // Also makes the imaging colours follow the desktop's colour scheme.
  ui::installInterfaceStyleMonitor();
  // The icon theme, before the first window: whichever window a process
  // opens first (the find panel, Preferences, an assistant) shows the
  // theme's symbols.
  services::ensureIconTheme();
}

}  // namespace orvix::app
