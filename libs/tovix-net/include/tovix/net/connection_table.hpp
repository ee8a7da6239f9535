#pragma once
// The connections a server holds at once, bounded per client address and in all. At a bound a newcomer is not
// simply turned away, or a crowd of connections that do nothing would keep everyone else out: the connection
// that has gone longest without progress is closed to make room. Every connection can be chosen, but strangers
// before those that proved themselves (a loopback client of our own user, the phone's address, or one that showed
// its token), and a stranger never closes one of those; within each, where the table is made so (`silent_first`), one that has not yet shown a whole
// valid request (a real client's comes within microseconds, a byte held back is no progress) before one that has,
// and of those an idle one (no request under way, so closing it cuts nothing) before one in the middle of a request. At its own address's bound a newcomer
// only ever closes one of its own address.
//
//   auto table = ConnectionTable::make({.total = 512, .per_address = 32});
//   auto place = table->admit(address, trusted, [weak] { /* close it, from any thread */ });
//   if (!place) { close the newcomer }
//   place.showed_request();   // a whole valid request came: chosen after those that sent none
//   place.progress();   // a request read, an answer written: no longer the stalest
//   place.trust();      // it showed its token: chosen last
//
// Thread-safe; the close calls run outside the table's lock, on the thread of the admit that chose them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tovix::net {

struct TableLimits {
  std::size_t total = 512;
  std::size_t per_address = 32;
  // Whether those that showed no whole request go first (the servers whose clients all come from one address and
  // send their requests at once); else only idle before busy.
  bool silent_first = false;
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  using Close = std::function<void()>;

 private:
  struct Entry {
    std::string address;
    bool trusted = false;
    bool idle = false;
    bool shown = false;  // a whole valid request came on it
    Close close;
    bool held = true;  // still counted; false once closed to make room or given back
    std::list<std::shared_ptr<Entry>>::iterator where;
  };

 public:
  // A connection's place, given back when the place ends. A place whose connection was chosen to make room is
  // given back already (the close call says so); its calls then do nothing.
  class Place {
   public:
    Place() = default;
    Place(Place&&) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    ~Place();
    void reset();
    explicit operator bool() const { return table_ != nullptr; }
    // The connection moved on (a request read, an answer written, a state entered): the stalest are others now.
    void progress();
    // It proved itself: chosen after every stranger, and never by one.
    void trust();
    // A whole, valid request came on it: chosen after every connection that has shown none.
    void showed_request();
    // Whether no request is under way on it (it waits for the first byte of one); of those that showed a request,
    // idle ones are chosen first.
    void set_idle(bool idle);
    // Whether it still holds its place (false once it was chosen to make room).
    bool held() const;
    bool trusted() const;

   private:
    friend class ConnectionTable;
    Place(std::shared_ptr<ConnectionTable> table, std::shared_ptr<Entry> entry)
        : table_(std::move(table)), entry_(std::move(entry)) {}
    std::shared_ptr<ConnectionTable> table_;
    std::shared_ptr<Entry> entry_;
  };

  static std::shared_ptr<ConnectionTable> make(TableLimits limits);

  // A place for a newcomer from `address`; `trusted` when it is proven before it sends a byte (our own user's
  // socket, the phone's address). At a bound
  // the stalest connection it may close is closed (its `close` runs here, after its place was freed); an empty
  // place when there is none. `close` ends the newcomer's connection should it be chosen later.
  Place admit(const std::string& address, bool trusted, Close close);

  std::size_t size() const;
  std::size_t held_by(const std::string& address) const;

 private:
  explicit ConnectionTable(TableLimits limits) : limits_(limits) {}
  // The entry a newcomer of this standing may close, among all or only its address's; none: end().
  std::list<std::shared_ptr<Entry>>::iterator choose_locked(const std::string* address, bool newcomer_trusted);
  void remove_locked(Entry& entry);

  const TableLimits limits_;
  mutable std::mutex lock_;                    // guards entries_, per_address_ and every entry's held and where
  std::list<std::shared_ptr<Entry>> entries_;  // stalest first
  std::map<std::string, std::size_t, std::less<>> per_address_;
};

}  // namespace tovix::net
