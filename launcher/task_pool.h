// The pools on which asynchronous command bodies run. Each starts on first use; its worker
// threads live until the process ends (they are never joined at exit, so a body blocked on
// the network cannot hold up the quit path).
//
// Command bodies block (network, downloads, waiting for a browser sign-in), so a pool of a
// fixed few threads could be filled by slow calls while quick ones wait. The shared pool
// therefore keeps a base of workers and adds one whenever a task arrives with every worker
// busy, up to a cap; only beyond the cap do tasks queue.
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

// The shared pool of the process.
TaskPool& task_pool();

// The pool of the commands that decode pictures (the previews and the clipboard copy): two
// workers, never more. A decode may wait for its turn at the process's budget of decoded
// pixels (platform/image.h), and a gallery asks for dozens of thumbnails at once: on the shared
// pool those waits would hold every worker while other commands queued behind them. Here they
// queue among themselves, and two decodes at a time keep the window's other work going.
TaskPool& picture_pool();

// The lane of the commands that read and save the settings for the page (`get_settings`,
// `save_settings`, `complete_mc_root_setup`): one worker, so that their bodies run one at a time
// in the order the page made the calls, as they did on the window's thread, where their reads
// must not wait out a moment's fault of the file.
TaskPool& settings_lane();

}  // namespace veldoran::launcher
