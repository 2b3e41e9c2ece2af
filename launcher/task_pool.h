// The shared pool on which asynchronous command bodies run. Started on first use; its worker
// threads live until the process ends (they are never joined at exit, so a body blocked on
// the network cannot hold up the quit path).
//
// Command bodies block (network, downloads, waiting for a browser sign-in), so a pool of a
// fixed few threads could be filled by slow calls while quick ones wait. The pool therefore
// keeps a base of workers and adds one whenever a task arrives with every worker busy, up to
// a cap; only beyond the cap do tasks queue.
#pragma once

#include <cstddef>
#include <functional>

namespace veldoran::launcher {

class TaskPool {
 public:
  using Task = std::function<void()>;

  // Queues `task`; it runs once on some worker. A task must not throw (a throw that still
  // escapes is caught and reported as a panic).
  virtual void spawn(Task task) = 0;
  // Workers started so far.
  virtual std::size_t worker_count() const = 0;

 protected:
  ~TaskPool() = default;
};

// The one pool of the process.
TaskPool& task_pool();

}  // namespace veldoran::launcher
