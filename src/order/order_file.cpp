#include "order/order_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/order_file_lock.h"
#include "platform/files/order_file_trust.h"
#include "popups/alert_box.h"

namespace {

enum class Kind { Number, Text, Line };

// One field of the file: its width there and where it lives in the record.
struct Field {
  Kind kind;
  std::size_t width;
  char* text;
  std::size_t capacity;
  std::int16_t* number;
};

template <std::size_t N>
Field textField(FixedText<N>& t) {
  return {Kind::Text, N, t.data, N, nullptr};
}
// A 30-character text in 32 bytes: the text, a NUL, a filler byte.
Field lineField(FixedText<30>& t) { return {Kind::Line, 32, t.data, 30, nullptr}; }
Field numberField(std::int16_t& n) { return {Kind::Number, 2, nullptr, 0, &n}; }

// The fields in file order.
std::vector<Field> fieldsOf(OrderRecord& r) {
  std::vector<Field> f;
  f.push_back(numberField(r.setup.comPort));
  f.push_back(numberField(r.setup.baudChoice));
  f.push_back(textField(r.setup.accessCode));
  f.push_back(numberField(r.setup.dialMode));
  for (auto* block : {&r.soldTo, &r.shipTo}) {
    for (auto* line : addressLines(*block)) f.push_back(lineField(*line));
  }
  f.push_back(numberField(r.payment.shipVia));
  f.push_back(numberField(r.payment.paymentMethod));
  for (auto& card : r.payment.cards) {
    f.push_back(textField(card.cardNumber));
    f.push_back(textField(card.cardExpiry));
    f.push_back(lineField(card.cardHolder));
  }
  for (auto& line : r.lines) {
    f.push_back(textField(line.isbn));
    f.push_back(textField(line.title));
    f.push_back(numberField(line.qty));
  }
  f.push_back(textField(r.ackNumber));
  f.push_back(numberField(r.transmitSeq));
  return f;
}

// Stores the got bytes that a read of the field delivered; what did not
// arrive keeps its value.
void store(const Field& f, const std::uint8_t* bytes, std::size_t got) {
  if (f.kind == Kind::Number) {
    if (got == 0) return;
    auto value = static_cast<std::uint16_t>(*f.number);
    value = static_cast<std::uint16_t>((value & 0xFF00) | bytes[0]);
    if (got > 1) value = static_cast<std::uint16_t>((value & 0x00FF) | (bytes[1] << 8));
    *f.number = static_cast<std::int16_t>(value);
    return;
  }
  std::size_t n = ::strnlen(reinterpret_cast<const char*>(bytes), std::min(got, f.capacity));
  std::memcpy(f.text, bytes, n);
  f.text[n] = '\0';
}

void encode(const Field& f, std::uint8_t* out) {
  if (f.kind == Kind::Number) {
    auto value = static_cast<std::uint16_t>(*f.number);
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    return;
  }
  // A text that fills its width has no terminator; the rest of the bytes stay 0.
  std::memcpy(out, f.text, ::strnlen(f.text, f.capacity));
}

void showFileAlert(const char* prefix) {
  std::string text = std::string(prefix) + kOrderFileName;
  setAlertLine(0, text.c_str());
  alertBox(alertLines, 1);
}

}  // namespace

OrderFileBytes encodeOrderRecord(const OrderRecord& record) {
  OrderRecord copy = record;
  OrderFileBytes bytes{};
  std::size_t offset = 0;
  for (const Field& f : fieldsOf(copy)) {
    encode(f, bytes.data() + offset);
    offset += f.width;
  }
  return bytes;
}

bool decodeOrderRecord(std::span<const std::uint8_t> bytes, OrderRecord& record) {
  clearOrder(record);
  std::size_t offset = 0;
  for (const Field& f : fieldsOf(record)) {
    std::size_t got = offset < bytes.size() ? std::min(f.width, bytes.size() - offset) : 0;
    store(f, bytes.data() + std::min(offset, bytes.size()), got);
    offset += f.width;
  }
  return bytes.size() >= kOrderFileSize;
}

bool claimOrderFile(std::string& message) {
  std::string path;
  switch (trustOfOrderFile(kOrderFileName, path)) {
    case OrderFileTrust::ForeignLink:
      message = "neb: " + path + " is a link of another user in a directory others can write; it is not followed";
      return false;
    case OrderFileTrust::ForeignFile:
      message = "neb: " + path + " belongs to another user in a directory others can write; it is not used";
      return false;
    case OrderFileTrust::Usable: break;
  }
  std::string directory;
  switch (lockFileDirectory(kOrderFileName, directory)) {
    case FileLock::InUse:
      message = std::string("neb: ") + kOrderFileName + " in " + directory + " is in use by another program";
      return false;
    case FileLock::Taken:
      // Only now: while another run held the lock its save could be under way.
      removeStaleCopies(kOrderFileName);
      return true;
    case FileLock::Unavailable: return true;
  }
  return true;
}

void readOrderFile() {
  FileHandle handle = -1;
  if (files().openRead(kOrderFileName, handle) != kDosOk) {
    setOrderDefaults(order);
    return;
  }
  clearOrder(order);
  bool whole = true;
  std::uint8_t buffer[32];
  // One read per field; a short or failed one does not stop the later reads.
  for (const Field& f : fieldsOf(order)) {
    std::size_t got = 0;
    DosError err = files().read(handle, buffer, f.width, got);
    if (err != kDosOk || got < f.width) whole = false;
    store(f, buffer, got);
  }
  files().close(handle);
  if (!whole) showFileAlert("Error reading disk file: ");
}

bool writeOrderFile() {
  OrderFileBytes bytes = encodeOrderRecord(order);
  FileHandle handle = -1;
  if (files().create(kOrderFileName, handle) != kDosOk) {
    showFileAlert("Error opening disk file: ");
    return false;
  }
  bool whole = true;
  std::size_t offset = 0;
  OrderRecord copy = order;
  // One write per field; a short or failed one does not stop the later writes.
  for (const Field& f : fieldsOf(copy)) {
    std::size_t done = 0;
    DosError err = files().write(handle, bytes.data() + offset, f.width, done);
    if (err != kDosOk || done < f.width) whole = false;
    offset += f.width;
  }
  // The new file takes the name only when all of it is on the disk.
  if (!whole) {
    files().discard(handle);
  } else if (files().close(handle) != kDosOk) {
    whole = false;
  }
  if (!whole) showFileAlert("Error writing data to file: ");
  return whole;
}
