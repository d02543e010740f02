// A list of client callbacks of one record type, as kept by every client
// class: handlers get the registered user data and a copy of the record.
//
// Handlers may register and unregister handlers (themselves included) while
// the list is calling them: an unregistered handler is not called again, not
// even later in the same round; a handler added during a round is first called
// in the next one. A handler may destroy the list (or the client that owns
// it) that is calling it: the round then ends at once, without touching the
// list again, so a client may be deleted from inside its own callback when
// nothing else of it runs after call_handlers.
//
// An entry may carry a key (a sensor number, say): call_handlers(info, key)
// calls the entries registered for every key (dulo_CALLBACK_ANY_KEY) and
// those registered for that key.
#ifndef DULO_CORE_CALLBACK_LIST_H
#define DULO_CORE_CALLBACK_LIST_H

#include "foundation/diagnostics.h"
#include <cstdio>
#include <cstdlib>

const int dulo_CALLBACK_ANY_KEY = -1;

template <typename T>
class dulo_Callback_List {
 public:
  typedef void (*Handler)(void *userdata, const T info);

  dulo_Callback_List() = default;
  ~dulo_Callback_List() {
    if (destroyed_flag_ != nullptr) *destroyed_flag_ = true;
    std::free(entries_);
  }
  dulo_Callback_List(const dulo_Callback_List &) = delete;
  dulo_Callback_List &operator=(const dulo_Callback_List &) = delete;

  // Adds a handler. The same (userdata, handler, key) may be added more than
  // once and is then called once per registration. Returns 0, or -1 for a
  // null handler or when memory runs out ("dulo_Callback_List::
  // register_handler(): Out of memory" on stderr).
  int register_handler(void *userdata, Handler handler, int key = dulo_CALLBACK_ANY_KEY) {
    if (handler == nullptr) {
      dulo_diagnostic("dulo_Callback_List::register_handler(): NULL handler\n");
      return -1;
    }
    if (count_ == capacity_) {
      int new_capacity = capacity_ == 0 ? 4 : capacity_ * 2;
      void *grown = std::realloc(entries_, sizeof(Entry) * static_cast<size_t>(new_capacity));
      if (grown == nullptr) {
        dulo_diagnostic("dulo_Callback_List::register_handler(): Out of memory\n");
        return -1;
      }
      entries_ = static_cast<Entry *>(grown);
      capacity_ = new_capacity;
    }
    entries_[count_++] = Entry{handler, userdata, key, true};
    return 0;
  }

  // Removes the first live registration with the same user data, handler and
  // key. Returns 0, or -1 when there is none.
  int unregister_handler(void *userdata, Handler handler, int key = dulo_CALLBACK_ANY_KEY) {
    for (int i = 0; i < count_; ++i) {
      Entry &e = entries_[i];
      if (e.live && e.handler == handler && e.userdata == userdata && e.key == key) {
        e.live = false;
        has_dead_ = true;
        if (depth_ == 0) compact();
        return 0;
      }
    }
    return -1;
  }

  // Calls every live handler whose key is dulo_CALLBACK_ANY_KEY or `key`,
  // in registration order. Returns false when a handler destroyed the list
  // (then the caller must not touch the list's owner either).
  bool call_handlers(const T &info, int key = dulo_CALLBACK_ANY_KEY) {
    bool destroyed = false;
    bool *const outer = destroyed_flag_;
    destroyed_flag_ = &destroyed;
    ++depth_;
    const int round = count_;  // entries added during this round wait
    for (int i = 0; i < round; ++i) {
      Entry e = entries_[i];  // the array may move if a handler registers
      if (!e.live) continue;
      if (e.key != dulo_CALLBACK_ANY_KEY && e.key != key) continue;
      e.handler(e.userdata, info);
      if (destroyed) {
        if (outer != nullptr) *outer = true;  // tell the enclosing round too
        return false;
      }
    }
    destroyed_flag_ = outer;
    if (--depth_ == 0 && has_dead_) compact();
    return true;
  }

  // Live registrations.
  int size() const {
    int n = 0;
    for (int i = 0; i < count_; ++i) n += entries_[i].live ? 1 : 0;
    return n;
  }
  bool empty() const { return size() == 0; }

 private:
  struct Entry {
    Handler handler;
    void *userdata;
    int key;
    bool live;
  };

  void compact() {
    int kept = 0;
    for (int i = 0; i < count_; ++i) {
      if (entries_[i].live) entries_[kept++] = entries_[i];
    }
    count_ = kept;
    has_dead_ = false;
  }

  Entry *entries_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  int depth_ = 0;
  bool has_dead_ = false;
  bool *destroyed_flag_ = nullptr;  // the innermost running round's flag
};

#endif
