// Replacing a file whole. The new content goes to a temporary file beside the
// target (the target's name + ".tmp"), is flushed to the disk, and is then renamed
// over the target, so that a reader - or the program after a crash or a power
// cut - finds either the complete old file or the complete new one. A temporary
// file left behind by a crash is never read; the next commit removes it and
// creates its own exclusively, so nothing planted at the temporary name (a link to
// some other file) is ever written through.
#pragma once

#include <string>
#include <string_view>

// The temporary name CommitFile writes first.
std::string CommitTempName(const std::string& fileName);

// Returns false with the reason in error when the file cannot be written; the old
// file is then untouched and the temporary file removed. A symbolic link is followed
// so that the file it points to is replaced, not the link. An existing file keeps its
// permission bits.
//
// durable flushes the data and the rename to the disk before returning, so the new
// content also survives a power cut. Files rewritten every few seconds for other
// programs (data.csv, the APRS text file) pass false: readers still never see half a
// file, and an SD card is spared a flush every two seconds.
//
// Rewritten is Atomic for a file replaced at every packet: instead of a new temporary file
// each time (an inode made and freed per packet: on a journaled SD card, tens of thousands
// of metadata transactions a day), two files take turns. The new content is written into
// the spare (the file the last commit replaced, kept under CommitSpareName), which is then
// swapped with the file in one rename. A reader that opens the file by its name gets the
// complete content of one commit; the file it opened is written again only after it has
// been replaced twice (two packets later), and a line of data.csv is read in one call long
// before that. Only a spare this process left itself is ever written into (the same file,
// not a link, not linked elsewhere); anything else there is removed and made anew, so no
// planted link is written through. The two files stay open between commits, so a commit
// is a look at each name, a write and the swap. Where the system cannot swap two names, each commit
// makes a new file as Atomic does.
enum class TCommitMode { Durable, Atomic, Rewritten };
// The name of the spare that Rewritten keeps beside the file (hidden: ".data.csv.spare").
std::string CommitSpareName(const std::string& fileName);
bool CommitFile(const std::string& fileName, std::string_view content, std::string& error,
                TCommitMode mode = TCommitMode::Durable);
