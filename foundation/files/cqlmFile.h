#pragma once

#include "OFile.h"
#include "cqlmDynamicArrayTemplate.h"

#include <cstdint>

class cqlmString;

// The system's byte stream, over a disk file (through `disk`) or over a
// growable byte buffer in memory.
//
// Memory mode is chosen by the owner: it clears `diskMode`, sets `position`
// to 0 and writes (the bytes written are memoryBuffer.data[0 .. position)),
// or places bytes into `memoryBuffer` and sets `position` to 0 before
// reading. No operation switches modes. In memory mode the size is the
// allocated size of the buffer, which after writing exceeds what was written.
//
// Lines are bytes: a character is written as the low byte of its code unit,
// lines end with CR LF, and nothing is converted.
class cqlmFile {
public:
    cqlmDynamicArrayTemplate<unsigned char> lineBuffer; // scratch of WriteLine
    OFile disk;
    cqlmString* fileName; // the path given to the last Open; owned
    bool diskMode = true;
    cqlmDynamicArrayTemplate<unsigned char> memoryBuffer;
    uint64_t position = 0; // memory mode only

    cqlmFile();
    cqlmFile(const cqlmFile&) = delete;
    cqlmFile& operator=(const cqlmFile&) = delete;
    virtual ~cqlmFile();

    // The last argument has no effect.
    bool Open(const cqlmString& path, bool create, bool writable, bool unused = false);
    // Disk mode closes the handle (false when a created file could not be
    // completed); memory mode frees the buffer.
    bool Close();

    // Reads exactly *size bytes; false when fewer are there (the memory mode
    // then copies nothing).
    bool Read(void* buffer, uint32_t* size);
    // Reads up to *size bytes; *size receives the number delivered (0 on
    // failure). True when at least one byte was delivered.
    bool ReadAvailable(void* buffer, uint32_t* size);
    // Disk mode: true also when the end of the file gives 0 bytes. Memory
    // mode: false, done untouched, when count bytes are not there.
    bool ReadBytes(void* buffer, uint32_t count, uint32_t* done);
    // Memory mode grows the buffer with 5000 bytes of slack and keeps a 0
    // byte after the data.
    bool Write(const void* data, uint32_t count, uint32_t* written);
    bool WriteLine(const cqlmString& text);
    bool ReadLine(cqlmString& line);

    uint32_t GetSize();
    uint64_t GetSize64();
    uint32_t Tell();
    void Rewind();
    bool Seek(uint32_t offset);
};
