// A name that one running copy holds for as long as it runs, kept by the
// kernel and not in any folder: a user who deletes the lock's folder
// (clearing ~/.local/state) does not free it. The one-copy lock takes it
// beside its file. One source file per platform implements it
// (copy_name_*.cpp); where there is none, the file alone serves.
#pragma once

#include <QByteArray>

namespace copy_name {

// take()'s answers other than a held name's descriptor.
constexpr int HELD_BY_ANOTHER_COPY = -1;
constexpr int UNUSABLE = -2;   // none here, or another user's

// Takes the name for key (the lock file's path): its descriptor, which
// holds it until closed, or why not.
int take(const QByteArray &key);

} // namespace copy_name
