/*
 * Cuts a stream of bytes into lines through a buffer that a read callback fills. ReadLine gathers
 * bytes up to the next LF, calling Fill whenever the buffer runs dry, and adds what it consumes to
 * position_. MemoryLineSource supplies a callback that copies from its own string.
 */
#include "core/line_source.h"

#include "core/text.h"

#include <algorithm>
#include <cstring>


LineSplitter::LineSplitter(ReadFn read, std::size_t chunk) : read_(std::move(read)), buffer_(chunk) {}

bool LineSplitter::Fill() {
  // Once a read has given 0 the callback isn't called again until Reset.
  if (eof_) return false;
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buffer_.size()) {
    // Keep the unread tail; a line longer than the buffer grows it, lines have no limit.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else {
      buffer_.resize(buffer_.size() * 2);
    }
  }
  const std::size_t got = read_(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineSplitter::ReadLine(std::wstring& line) {
  line.clear();
  std::string bytes;
  bool any = false;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const char* stop = buffer_.data() + end_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(stop - start)));
    if (lf) {
      bytes.append(start, lf);
      const std::size_t used = static_cast<std::size_t>(lf - start) + 1;
      begin_ += used;
      position_ += used;
      // Tested on the gathered bytes, not the buffer, so a CR ending one chunk is still dropped
      // when its LF opens the next.
      if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
      line = text::FromSingleByte(bytes);
      return true;
    }
    if (start != stop) any = true;
    bytes.append(start, stop);
    position_ += static_cast<std::size_t>(stop - start);
    begin_ = end_;
    if (!Fill()) break;
  }
  // After "a" and LF the next call finds no bytes and returns false, so a final line end adds no
  // empty line.
  if (!any) return false;
  // The last line of the file, without a line end: a trailing CR is an ordinary character.
  line = text::FromSingleByte(bytes);
  return true;
}

void LineSplitter::Reset(std::uint64_t position) {
  begin_ = end_ = 0;
  eof_ = false;
  position_ = position;
}

MemoryLineSource::MemoryLineSource(std::string bytes)
    : bytes_(std::move(bytes)),
      splitter_([this](char* buffer, std::size_t n) {
        const std::size_t take = std::min(n, bytes_.size() - offset_);
        std::memcpy(buffer, bytes_.data() + offset_, take);
        offset_ += take;
        return take;
      }) {}
