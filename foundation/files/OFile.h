#pragma once

#include <cstdint>
#include <string>

class cqlmString;

// Thin owner of an operating-system file handle.
//
// A file opened with `create` is written to a temporary file in the same
// folder and moved over the named file by Close, so the old file stays whole
// until the new one is complete; when a write failed, Close drops the
// temporary file, keeps the old one and reports false.
class OFile {
public:
    // Origins for SetPointer.
    static constexpr uint32_t Begin = 0;
    static constexpr uint32_t Current = 1;
    static constexpr uint32_t End = 2;
    // What SetPointer returns when the move fails.
    static constexpr uint32_t InvalidPointer = 0xFFFFFFFFu;

    OFile() = default;
    OFile(const OFile&) = delete;
    OFile& operator=(const OFile&) = delete;
    ~OFile();

    // With create: a new, empty file replaces the named one when it is closed;
    // a write-protected file is not replaced (false).
    // Without: an existing regular file is opened, for reading and writing only
    // when writable is set and the file is not write-protected (owner write
    // permission); otherwise read-only, as readOnly records.
    bool Open(const cqlmString& path, bool create, bool writable);
    // Closes the handle. False when a replaced file could not be completed
    // (a failed write, or the final move failed).
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The system's error number of the call that made the last Open, Write or
    // Close fail (EACCES for a write-protected file); 0 when none failed since Open.
    int LastError() const { return m_error; }
    bool IsReadOnly() const { return m_readOnly; }

    // Read moves up to count bytes, stopping early only at the end of the
    // file; Write moves all count bytes. done receives the bytes moved. False
    // on an error of the system call (a read at the end of the file succeeds
    // with 0 bytes; a write that cannot be completed fails).
    bool Read(void* buffer, uint32_t count, uint32_t* done);
    bool Write(const void* data, uint32_t count, uint32_t* done);

    // Moves the file pointer by a signed distance from an origin. Without
    // high, low is a signed 32-bit distance; with it, the distance is
    // high:low and high receives the high half of the new position. Returns
    // the low half of the new position, or InvalidPointer.
    uint32_t SetPointer(uint32_t low, int32_t* high, uint32_t method);
    // Moves the file pointer; false on failure.
    bool Seek(int64_t distance, uint32_t method);
    uint32_t GetSize();
    uint64_t GetSize64();

private:
    void Discard();

    int m_fd = -1;
    bool m_readOnly = false;
    bool m_failed = false;     // a write failed since the file was created
    int m_error = 0;           // see LastError
    std::string m_finalPath;   // set while a created file waits to replace it
    std::string m_workingPath; // the temporary file being written
};
