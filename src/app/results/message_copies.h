// Private ".eml" copies of the messages of mbox files.
//
// A message of an mbox has no file of its own (its record key is the mbox's
// path, a "/" and its Message-ID or "@" and its offset). Whatever hands a
// message to another program (Open, Open With, the preview's thumbnail, a
// drag, the clipboard, the previewer) hands a copy of that one message,
// written 0600 into "orvixvesmor-messages" (0700) of the runtime folder.
//
// Before a copy is made the message is checked to be the one the record
// was made from: the message a key names (for a Message-ID key one with that
// ID, for an offset key the one now at that offset) must be whole, of the
// stored length ('SZ64'), have the record's subject as its title, the
// record's date, and a body of the record's digest ('MBDG'). The copy
// itself is checked again as it is written. A message marked
// deleted in place (Thunderbird's X-Mozilla-Status 0x0008) is gone too. When
// it is not the same message, nothing is copied and the caller says
// `mailboxChangedText()`: an update of the index finds the change. A record
// without a digest (an older robot made it) matches nothing until the robot
// reads its mailbox again, which the next update does: nothing is copied,
// and the caller says why (`outdatedMessageText()`, the status's reason).
//
//   const MessageCopy copy = copyOfMessage(*result, vesmor);
//   if (copy.status == MessageCopy::Status::Copied) open(copy.path);
//   else if (copy.status == MessageCopy::Status::Changed) say(mailboxChangedText());
//   else if (copy.status != MessageCopy::Status::NotAMessage) say(copy.reason);
//
// The application removes the copies when it quits and those an earlier run
// left when it starts (`removeMessageCopies`).
#pragma once

#include <QString>

#include "app/results/find_result.h"

namespace orvix::storage {
class Vesmor;
}

namespace orvix::app {

struct MessageCopy {
  enum class Status {
    NotAMessage,  // no message of an mbox: the result's own URL is used
    Copied,       // `path` holds the message
    Changed,      // the mailbox no longer holds that message where it was found
    Failed,       // it could not be read or written (`reason`)
    Outdated,     // its record predates the digests of bodies: not yet known (`reason`)
  };
  Status status = Status::NotAMessage;
  QString path;
  QString reason;
};

// Whether the result stands for one message of an mbox file.
bool isMboxMessageResult(const FindResult& result);
// The checked copy of the result's message (see above). Logs a warning when
// the message cannot be handed over.
MessageCopy copyOfMessage(const FindResult& result, storage::Vesmor* vesmor);
// Where the copy of the message a key names is written.
QString messageCopyPath(const QString& key);
// What the user is told when the message is not there any more.
QString mailboxChangedText();
// What the user is told when the message's record was made by an older
// version and its mailbox is not yet read again.
QString outdatedMessageText();
// The folder of the copies.
QString messageCopiesFolder();
// Removes the copies and their folder; true when none is left.
bool removeMessageCopies();

}  // namespace orvix::app
