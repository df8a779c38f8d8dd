// The folders an automatic update re-crawls: each changed folder that the
// folder watching recorded, attributed to the folder that holds the
// outermost package or hidden item it lies in ("Project.textbundle/assets"
// changed: its folder changed), then reduced to their minimum cover.
//
//   SkipCache cache;
//   QStringList folders = changedFolders(recorded, watchedFolders, cache);
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace orvix::app {

// Whether a path counts as no change of its own (true) or as one (false),
// remembered between calls; the launcher clears it at each robot launch.
using SkipCache = QHash<QString, bool>;

// A package that is shown as one document, or a hidden item: its changes
// are changes of the folder that holds it. Decided by name only.
bool isSkippedForChanges(const QString& path);

// The changed folders of `recordedPaths` that exist and lie in one of
// `watchedFolders` (the first that holds a path is its folder), as their
// minimum cover.
QStringList changedFolders(const QStringList& recordedPaths, const QStringList& watchedFolders, SkipCache& skipped);

}  // namespace orvix::app
