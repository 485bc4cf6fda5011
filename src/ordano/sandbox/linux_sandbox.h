#pragma once
// The Linux sandbox program: this program's own executable started under
// argument zero "ordano-linux-sandbox" confines itself and then runs the
// command.
//
//   ordano-linux-sandbox --sandbox-policy-cwd CWD --sandbox-policy JSON [--agent-home DIR] -- PROGRAM [ARG...]
//
// Steps, in this order; each that fails ends the program with one line
// "ordano-linux-sandbox: <step>: <reason>" on standard error and exit 1,
// before the command has run, so a command that cannot be confined never
// runs unconfined:
//   arguments       the options and a command after "--";
//   policy          the SandboxPolicy JSON (relative roots against CWD) and
//                   its writable roots (their real paths, .git, .ordano and
//                   the agent's home read-only). The agent's home is DIR, as
//                   the agent's configuration names it, else the ".quenlor"
//                   of the home folder the user database gives; never a
//                   value of the command's environment. A home missing where
//                   the command may write is made (0700) so that it is kept
//                   read-only too;
// unless the policy is full access (which runs the command as it is):
//   namespaces      a new mount namespace (with a user namespace mapping the
//                   caller's own ids when not root), a namespace of process
//                   ids, and a network namespace when the network is off;
//   read-only       the working directory, the agent's home and each root's
//                   .git and .ordano must not pass through a link lying in
//                   a writable folder (the command could replace the link);
//                   this program's own executable, when it lies in a
//                   writable root, counts as a read-only folder (every
//                   later command starts it before it is confined);
//                   every folder above a read-only one whose parent is
//                   writable bound onto itself, so that it cannot be moved
//                   aside and replaced; then every read-only folder of a
//                   writable root bound onto itself read-only (mount flags
//                   the folder's own mount locks are kept);
// then this process stays outside as the supervisor: it puts the first
// process of the new namespace (its init) under a bound of at most
// kSandboxMaxProcesses processes (sandbox/process_bound.h; fewer when
// ORDANO_LINUX_SANDBOX_MAX_PROCESSES asks for fewer; no bound where no
// control group can be made), waits for it and ends as the command ended
// (its exit code, or killed by its signal). Keys typed at a terminal
// (interrupt, quit, suspend) leave the supervisor running; killing it
// ends the namespace. The init, in the namespace:
//   /proc           a /proc of the namespace's own (left as it was where the
//                   kernel refuses one);
//   no-new-privs    PR_SET_NO_NEW_PRIVS;
//   capabilities    as root without a user namespace, every capability is
//                   dropped from the bounding set, so the command runs as a
//                   root without privileges; in every case the inheritable
//                   and ambient sets are emptied, so nothing the caller
//                   handed down comes back at the exec;
//   landlock        every file-system right the kernel knows handled: read
//                   and execute everywhere, every right under the writable
//                   roots, reading and writing /dev/null, /dev/tty,
//                   /dev/ptmx and /dev/pts; network off: TCP bind and
//                   connect handled and never allowed (kernels with Landlock
//                   4 and later); abstract unix sockets and signals outside
//                   the sandbox out of reach (Landlock 6 and later). Missing
//                   Landlock (or ORDANO_LINUX_SANDBOX_FORCE_NO_LANDLOCK=1,
//                   which makes it act as missing) or a ruleset that cannot
//                   be fully enforced is a failure;
//   seccomp         faking terminal input and console requests (the
//                   TIOCSTI and TIOCLINUX ioctls) fail with EPERM; network
//                   off: so do creating any socket but AF_UNIX, and io_uring
//                   (which can create sockets itself) (libseccomp; other
//                   architectures' system calls kill the process);
//   bound           a user other than root: RLIMIT_NPROC at the bound (its
//                   count is the command's user namespace's own);
//   exec            the command, looked up on PATH, as the init's child.
// When the command ends the init hands its wait status to the supervisor
// and ends, and the kernel ends everything else in the namespace: nothing
// the command started (setsid, nohup, a double fork) outlives it. An
// outside sandbox ("external-sandbox") leaves the files to that sandbox and
// applies the other steps when its network is restricted.

namespace ordano {

inline constexpr const char* kLinuxSandboxProgramName = "ordano-linux-sandbox";

// Runs the program. Under full access it becomes the command; otherwise,
// once its namespaces are made, it ends the process itself as the command
// ended (or with 1 when a step failed). It returns 1 only when the
// arguments or the policy were not understood, before anything was made.
int run_linux_sandbox(int argc, char** argv);

}  // namespace ordano
