#include "base/file_stream_buffer.h"

namespace io {

FileStreamBuffer::~FileStreamBuffer() { std::fflush(file); }

FileStreamBuffer::int_type FileStreamBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const int written = std::fputc(traits_type::to_char_type(c), file);
    return written == EOF ? traits_type::eof() : traits_type::to_int_type(static_cast<char>(written));
}

}  // namespace io
