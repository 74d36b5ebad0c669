// A buffer that ends where an inaccessible page begins, so a read or write
// one byte past its end faults at once.
#ifndef KU_GUARDED_BUFFER_H
#define KU_GUARDED_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t room = (size + page - 1) / page * page;
        length_ = room + page;
        void *map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) std::abort();
        map_ = static_cast<uint8_t *>(map);
        if (mprotect(map_ + room, page, PROT_NONE) != 0) std::abort();
        data_ = map_ + room - size;
    }
    ~GuardedBuffer() { munmap(map_, length_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return data_; }
    size_t size() const { return size_; }
    uint8_t &operator[](size_t i) { return data_[i]; }

  private:
    uint8_t *map_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t size_ = 0, length_ = 0;
};

#endif
