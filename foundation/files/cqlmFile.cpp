#include "cqlmFile.h"

#include "cqlmString.h"

#include <climits>
#include <cstring>
#include <string>

cqlmFile::cqlmFile() : fileName(new cqlmString()) {}

cqlmFile::~cqlmFile() {
    delete fileName;
    memoryBuffer.Clear();
    disk.Close();
    lineBuffer.Clear();
}

bool cqlmFile::Open(const cqlmString& path, bool create, bool writable, bool) {
    *fileName = path;
    if (diskMode)
        return disk.Open(path, create, writable);
    position = 0;
    return true;
}

bool cqlmFile::Close() {
    if (diskMode)
        return disk.Close();
    memoryBuffer.Clear();
    return true;
}

namespace {

// Bytes of the memory buffer from the position on.
uint64_t Remaining(const cqlmDynamicArrayTemplate<unsigned char>& buffer, uint64_t position) {
    const uint64_t size = static_cast<uint64_t>(buffer.count);
    return position < size ? size - position : 0;
}

} // namespace

bool cqlmFile::Read(void* buffer, uint32_t* size) {
    if (diskMode) {
        uint32_t done = 0;
        return disk.Read(buffer, *size, &done) && done == *size;
    }
    if (Remaining(memoryBuffer, position) < *size)
        return false;
    if (*size > 0)
        std::memcpy(buffer, memoryBuffer.data + position, *size);
    position += *size;
    return true;
}

bool cqlmFile::ReadAvailable(void* buffer, uint32_t* size) {
    if (diskMode) {
        uint32_t done = 0;
        const bool ok = disk.Read(buffer, *size, &done) && done > 0;
        *size = ok ? done : 0;
        return ok;
    }
    if (!Read(buffer, size)) {
        *size = 0;
        return false;
    }
    return *size > 0;
}

bool cqlmFile::ReadBytes(void* buffer, uint32_t count, uint32_t* done) {
    if (diskMode)
        return disk.Read(buffer, count, done);
    if (Remaining(memoryBuffer, position) < count)
        return false;
    if (count > 0)
        std::memcpy(buffer, memoryBuffer.data + position, count);
    position += count;
    if (done != nullptr)
        *done = count;
    return true;
}

bool cqlmFile::Write(const void* data, uint32_t count, uint32_t* written) {
    if (diskMode)
        return disk.Write(data, count, written);
    // Keep 5 spare bytes, so the 0 byte after the data always fits.
    const uint64_t end = position + count;
    if (end + 5 >= static_cast<uint64_t>(memoryBuffer.count)) {
        const uint64_t grown = end + 5000;
        if (grown > static_cast<uint64_t>(INT_MAX))
            return false;
        const int old = memoryBuffer.count;
        if (!memoryBuffer.SetSize(static_cast<int>(grown), true))
            return false;
        std::memset(memoryBuffer.data + old, 0, memoryBuffer.count - old);
    }
    if (count > 0)
        std::memcpy(memoryBuffer.data + position, data, count);
    if (written != nullptr)
        *written = count;
    position = end;
    memoryBuffer.data[position] = 0;
    return true;
}

bool cqlmFile::WriteLine(const cqlmString& text) {
    const int length = text.Length();
    if (length + 4 > lineBuffer.count && !lineBuffer.SetSize(length + 100, false))
        return false;
    const char16_t* chars = text.c_str();
    for (int i = 0; i < length; ++i)
        lineBuffer.data[i] = static_cast<unsigned char>(chars[i] & 0xFF);
    lineBuffer.data[length] = 13;
    lineBuffer.data[length + 1] = 10;
    uint32_t written = 0;
    return Write(lineBuffer.data, static_cast<uint32_t>(length + 2), &written);
}

bool cqlmFile::ReadLine(cqlmString& line) {
    // Bytes come in blocks; those the line does not use are given back at the end, so
    // the stream stands right after the line as if it had been read byte by byte. The
    // line is built apart, so the caller's line changes only when one is returned.
    std::u16string text;
    bool terminatorSeen = false;
    bool terminated = false; // a CR or LF ended the line
    bool failed = false;
    unsigned char block[4096];
    uint32_t have = 0;
    uint32_t used = 0;
    for (;;) {
        if (used == have) {
            used = 0;
            if (diskMode) {
                if (!disk.Read(block, sizeof block, &have)) {
                    have = 0;
                    failed = true;
                    break;
                }
            } else {
                // The end of a memory buffer is the end of data, as at the end of a file.
                const uint64_t left = Remaining(memoryBuffer, position);
                have =
                    left < sizeof block ? static_cast<uint32_t>(left) : static_cast<uint32_t>(sizeof block);
                if (have > 0)
                    std::memcpy(block, memoryBuffer.data + position, have);
                position += have;
            }
            if (have == 0)
                break; // end of data
        }
        const unsigned char byte = block[used++];
        if (byte == 13 || byte == 10) {
            if (!text.empty() || terminatorSeen) {
                terminated = true; // a line, or an empty one after a terminator
                break;
            }
            terminatorSeen = true;
            continue;
        }
        if (text.size() >= static_cast<size_t>(INT_MAX - 64)) {
            failed = true; // no string holds such a line
            break;
        }
        text.push_back(static_cast<char16_t>(byte));
    }
    const uint32_t unused = have - used;
    if (unused > 0) {
        if (diskMode)
            disk.Seek(-static_cast<int64_t>(unused), OFile::Current);
        else
            position -= unused;
    }
    if (failed || (!terminated && text.empty()))
        return false;

    // The line's buffer grows as if each character had been stored in turn: to growth
    // step + position + 3 whenever position + 2 reaches the capacity.
    const int length = static_cast<int>(text.size());
    int capacity = line.Capacity();
    for (int position = 0; position < length; ++position) {
        if (position + 2 >= capacity)
            capacity = line.GrowthStep() + position + 3;
    }
    if (capacity < 1)
        capacity = 1;
    if (capacity != line.Capacity() && !line.SetCapacity(capacity, false))
        return false;
    if (length > 0)
        std::memcpy(line.Buffer(), text.data(), sizeof(char16_t) * length);
    line.Buffer()[length] = 0;
    return true;
}

uint64_t cqlmFile::GetSize64() {
    return diskMode ? disk.GetSize64() : static_cast<uint64_t>(memoryBuffer.count);
}

uint32_t cqlmFile::GetSize() {
    return static_cast<uint32_t>(GetSize64());
}

uint32_t cqlmFile::Tell() {
    if (diskMode)
        return disk.SetPointer(0, nullptr, OFile::Current);
    return static_cast<uint32_t>(position);
}

void cqlmFile::Rewind() {
    if (diskMode)
        disk.Seek(0, OFile::Begin);
    else
        position = 0;
}

bool cqlmFile::Seek(uint32_t offset) {
    if (!diskMode) {
        position = offset;
        return true;
    }
    // In steps that each stay within a signed 32-bit move.
    constexpr uint32_t step = 0x70000000u;
    uint32_t rest = offset;
    uint32_t move = rest < step ? rest : step;
    if (!disk.Seek(move, OFile::Begin))
        return false;
    rest -= move;
    move = rest < step ? rest : step;
    if (!disk.Seek(move, OFile::Current))
        return false;
    rest -= move;
    return disk.Seek(rest, OFile::Current);
}
