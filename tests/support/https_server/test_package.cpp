/*
 * Builds ZIP archives in memory: for each ZipItem a local header and its payload, then the central
 * directory and the end records, optionally through the ZIP64 records. Damage set on an item
 * changes only the declared header values; the payload itself changes only when invalidDeflate is
 * set.
 */
#include "qv/test_package.h"

#include <zlib.h>

#include <stdexcept>

namespace qv::test {
namespace {

struct Out {
  std::vector<uint8_t> b;
  // Every field is written little-endian, low byte first, as ZIP stores them.
  void u16(uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }
  void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
  void u64(uint64_t v) { u32(static_cast<uint32_t>(v)); u32(static_cast<uint32_t>(v >> 32)); }
  void bytes(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  void bytes(const std::vector<uint8_t>& s) { b.insert(b.end(), s.begin(), s.end()); }
};

std::vector<uint8_t> rawDeflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits give a raw deflate stream with no zlib header or checksum, the form ZIP
  // entries hold.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound plus slack leaves room for the whole stream, so the single Z_FINISH call is
  // expected to reach Z_STREAM_END.
  std::vector<uint8_t> out(deflateBound(&zs, data.size()) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Written {
  // Points into items_, which the const bytes() leaves untouched while it runs.
  const ZipItem* item;
  uint16_t flags, method;
  uint32_t crc;
  uint64_t csize, usize, offset;
};

}  // namespace

ZipWriter& ZipWriter::add(ZipItem item) {
  items_.push_back(std::move(item));
  return *this;
}

ZipWriter& ZipWriter::file(std::string name, std::string data, bool deflate) {
  ZipItem item(std::move(name), std::move(data));
  item.deflate = deflate;
  return add(std::move(item));
}

ZipWriter& ZipWriter::folder(std::string name) {
  return add(ZipItem(std::move(name)).stored());
}

std::vector<uint8_t> ZipWriter::bytes(bool zip64) const {
  Out o;
  std::vector<Written> written;
  for (const ZipItem& item : items_) {
    std::vector<uint8_t> payload;
    if (item.deflate) payload = rawDeflate(item.data);
    else payload.assign(item.data.begin(), item.data.end());
    if (item.invalidDeflate && !payload.empty()) payload[0] = 0xFF;  // BTYPE 11: reserved
    // csize is always the real payload size; crc and usize describe the uncompressed data unless
    // overridden, and offset is where this local header starts.
    Written w{&item,
              static_cast<uint16_t>((item.utf8 ? 0x0800 : 0) | item.extraFlags),
              item.method.value_or(item.deflate ? 8 : 0),
              item.crc32.value_or(static_cast<uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size())))),
              payload.size(),
              item.declaredSize.value_or(item.data.size()),
              o.b.size()};
    o.u32(0x04034b50);
    o.u16(zip64 ? 45 : 20);
    o.u16(w.flags);
    o.u16(w.method);
    o.u16(0);
    o.u16(0x21);
    o.u32(w.crc);
    // With zip64 the 32-bit sizes hold 0xFFFFFFFF, so a reader takes them from the extra field
    // below.
    o.u32(zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.csize));
    o.u32(zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.usize));
    o.u16(static_cast<uint16_t>(item.name.size()));
    o.u16(zip64 ? 20 : 0);
    o.bytes(item.name);
    if (zip64) {
      // Extra field ID 1 with 16 bytes, uncompressed size then compressed size; the 20 declared
      // above counts these 4 + 16 bytes.
      o.u16(1);
      o.u16(16);
      o.u64(w.usize);
      o.u64(w.csize);
    }
    o.bytes(payload);
    written.push_back(w);
  }
  uint64_t cdOffset = o.b.size();
  for (const Written& w : written) {
    bool folder = !w.item->name.empty() && w.item->name.back() == '/';
    o.u32(0x02014b50);
    o.u16(0x0314);  // made by: Unix, 2.0
    o.u16(zip64 ? 45 : 20);
    o.u16(w.flags);
    o.u16(w.method);
    o.u16(0);
    o.u16(0x21);
    o.u32(w.crc);
    o.u32(zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.csize));
    o.u32(zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.usize));
    o.u16(static_cast<uint16_t>(w.item->name.size()));
    o.u16(zip64 ? 28 : 0);
    o.u16(0);
    o.u16(0);
    o.u16(0);
    // Entries whose name ends with a slash get 0x10, the MS-DOS directory attribute.
    o.u32(folder ? 0x10 : 0);
    o.u32(zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.offset));
    o.bytes(w.item->name);
    if (zip64) {
      // The central extra field also carries the local header offset: 24 bytes of data, 28 with
      // its own 4-byte header.
      o.u16(1);
      o.u16(24);
      o.u64(w.usize);
      o.u64(w.csize);
      o.u64(w.offset);
    }
  }
  uint64_t cdSize = o.b.size() - cdOffset;
  if (zip64) {
    uint64_t zip64End = o.b.size();
    o.u32(0x06064b50);
    // The ZIP64 end record counts the 44 bytes after this size field; the locator that follows
    // points back to it at zip64End and declares one disk.
    o.u64(44);
    o.u16(45);
    o.u16(45);
    o.u32(0);
    o.u32(0);
    o.u64(written.size());
    o.u64(written.size());
    o.u64(cdSize);
    o.u64(cdOffset);
    o.u32(0x07064b50);
    o.u32(0);
    o.u64(zip64End);
    o.u32(1);
  }
  o.u32(0x06054b50);
  o.u16(0);
  o.u16(0);
  // With zip64 the counts and sizes are all ones, so a reader turns to the ZIP64 end record.
  o.u16(zip64 ? 0xFFFF : static_cast<uint16_t>(written.size()));
  o.u16(zip64 ? 0xFFFF : static_cast<uint16_t>(written.size()));
  o.u32(zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cdSize));
  o.u32(zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cdOffset));
  o.u16(0);
  return o.b;
}

}  // namespace qv::test
