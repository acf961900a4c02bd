// The named temporary files that remove_temporary_files() removes on an
// interrupt: those of AtomicFile and of ScratchFile.
#pragma once

namespace vemaru::detail {

// Makes path known to remove_temporary_files() until release_temporary();
// path must stay valid so long. Returns its slot, or -1 when all are taken.
int hold_temporary(const char* path);

// Forgets the file of a slot; -1 is none.
void release_temporary(int slot);

}  // namespace vemaru::detail
