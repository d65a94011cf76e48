#pragma once
// Who the program is. The display name names the single-instance lock and is the application
// title, the caption of the message boxes and the first part of the window caption; the
// software identifier goes only into the addresses of the maker's pages. The version text is
// the build's (QUORVIA_VERSION_TEXT, from the project version).
inline const char* const DisplayName = "Quorvia";
inline const char* const SoftwareId = "Tolvane";
