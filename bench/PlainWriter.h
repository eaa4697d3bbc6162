/* The reference a batch's file writes are measured against: the least a writer can do that makes
   the promise chirpel's saves make, in plain C on the system calls alone. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes count files, file i holding sizes[i] bytes from data[i], into folder as "<i>.wav", on
   threads workers. Each worker writes its files to temporaries beside their targets and, every
   perSync files (and at the end), syncs the file system once, renames them into place and syncs
   the folder. 0, or the errno of the first failure. */
int plainWriteFiles(const char* folder, const uint8_t* const* data, const size_t* sizes,
                    size_t count, unsigned threads, size_t perSync);

#ifdef __cplusplus
}
#endif
