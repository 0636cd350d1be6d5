#pragma once

// Gives a new file the extended attributes of the file it is to replace, ACLs included
// (they are the attribute system.posix_acl_access), so that nobody gains or loses access
// by the replace. `from` is the old file, open as a path only (O_PATH); `to` the new file,
// open for writing. Attributes that the new file got by itself and the old one lacks, such
// as an ACL inherited from the folder, are removed.
//
// False when any attribute could not be read, set or removed: the new file then cannot
// stand in for the old one. A file system without extended attributes has none to copy.
bool copyExtendedAttributes (int from, int to);
