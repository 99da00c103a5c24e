// Resources handed to the pages by id (open files, line readers), closed through
// "plugin:resources|close" or by the plug-in that owns them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vm::host {

class AppContext;

class Resource {
 public:
  virtual ~Resource() = default;
  // Ends the resource's work (a staged file is committed here); may throw, the resource is
  // dropped either way.
  virtual void close() {}
};

class ResourceTable {
 public:
  uint32_t add(std::shared_ptr<Resource> r);
  std::shared_ptr<Resource> get(uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // Removes without calling close().
  std::shared_ptr<Resource> take(uint32_t rid);
  // Removes and closes; false when no such id.
  bool close(uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Resource>> items_;
  uint32_t next_ = 1;
};

// The context's resource table, managed on first use.
std::shared_ptr<ResourceTable> resource_table(AppContext& app);

}  // namespace vm::host
