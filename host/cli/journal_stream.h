#pragma once
// Whether standard error is a stream to systemd's journal: the service manager
// names that stream in JOURNAL_STREAM ("DEVICE:INODE"), and it is ours only
// while descriptor 2 is still that very file (not redirected since).

namespace nebhost {

bool stderrIsJournal();

}  // namespace nebhost
