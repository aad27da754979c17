// io::FileStreamBuffer: an unbuffered std::streambuf over a C FILE.
//
// The debug printers write to std::ostream; their FILE* forms build a local
// std::ostream on one of these, so the text goes through the FILE's own
// buffer in order with anything else written to it. Destroying the buffer
// flushes the FILE. The buffer never closes the FILE.
#pragma once

#include <cstdio>
#include <streambuf>

namespace io {

class FileStreamBuffer : public std::streambuf
{
public:
    explicit FileStreamBuffer(FILE* file) noexcept: file(file) {}
    ~FileStreamBuffer() override;

    FileStreamBuffer(const FileStreamBuffer&) = delete;
    FileStreamBuffer& operator=(const FileStreamBuffer&) = delete;

protected:
    // Writes c with fputc; end-of-file (a flush request) writes nothing.
    int_type overflow(int_type c) override;

private:
    FILE* file;
};

}  // namespace io
