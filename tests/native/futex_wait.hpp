// Whether another thread of this process is blocked in a futex wait, for
// tests that let a thread go on only once another waits.
#pragma once

#include <fstream>
#include <string>

#include <sys/syscall.h>
#include <sys/types.h>

namespace tempolith {

// True once the thread `task` of this process is blocked in a futex wait:
// by the kernel function it waits in, or by its system call's number. Under
// qemu-user the number is the host's, not this architecture's SYS_futex,
// but the kernel function is the same.
inline bool blocked_in_futex(pid_t task) {
    const std::string task_folder = "/proc/self/task/" + std::to_string(task);
    std::string waiting_in;
    std::ifstream(task_folder + "/wchan") >> waiting_in;
    if (waiting_in.starts_with("futex")) {
        return true;
    }
    std::string number;
    std::ifstream(task_folder + "/syscall") >> number;
    return number == std::to_string(SYS_futex);
}

}  // namespace tempolith
