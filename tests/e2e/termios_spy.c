/* Preloaded into ser2net by ser2net_fixture.py: writes down, in order, every terminal setting
 * the process asks of the device named by $TERMIOS_SPY_DEVICE and every write to it, one line
 * each, to the file named by $TERMIOS_SPY_LOG:
 *
 *     set CFLAG-OCTAL OUTPUT-RATE     a terminal setting (TCSETS, TCSETS2 and their variants)
 *     break on|off                  TIOCSBRK, TIOCCBRK
 *     wrote BYTES                   write or writev
 *
 * A pseudo-terminal keeps 8 data bits without parity whatever it is asked (Linux), so its settings
 * read back afterwards cannot show the data bits and parity a server set; the request can. The
 * output rate is the one asked for in bit/s: from the termios2 field when the rate code is BOTHER,
 * otherwise left as 0 for the reader to take from the rate code in CFLAG. */
#define _GNU_SOURCE
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

int ioctl(int fd, unsigned long request, ...);

/* The process's errno is left as the real call set it. */
static int is_device(int fd) {
    int saved = errno;
    const char *device = getenv("TERMIOS_SPY_DEVICE");
    if (device == NULL) return 0;
    char link[64];
    char path[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = '\0';
    errno = saved;
    return n > 0 && strcmp(path, device) == 0;
}

static void note(const char *line) {
    const char *log = getenv("TERMIOS_SPY_LOG");
    if (log == NULL) return;
    int saved = errno;
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) {
        errno = saved;
        return;
    }
    ssize_t (*real_write)(int, const void *, size_t) =
        (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (real_write(out, line, strlen(line)) < 0) { /* the test sees the line missing */ }
    close(out);
    errno = saved;
}

static void note_setting(int fd, unsigned int cflag, unsigned int rate) {
    if (!is_device(fd)) return;
    char line[64];
    snprintf(line, sizeof line, "set %o %u\n", cflag, rate);
    note(line);
}

static void note_word(int fd, const char *what) {
    if (!is_device(fd)) return;
    char line[64];
    snprintf(line, sizeof line, "%s\n", what);
    note(line);
}

static void note_written(int fd, ssize_t n) {
    if (n <= 0 || !is_device(fd)) return;
    char line[64];
    snprintf(line, sizeof line, "wrote %zd\n", n);
    note(line);
}

ssize_t write(int fd, const void *data, size_t size) {
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL) real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    ssize_t n = real(fd, data, size);
    note_written(fd, n);
    return n;
}

ssize_t writev(int fd, const struct iovec *parts, int count) {
    static ssize_t (*real)(int, const struct iovec *, int);
    if (real == NULL) real = (ssize_t (*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
    ssize_t n = real(fd, parts, count);
    note_written(fd, n);
    return n;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    static int (*real)(int, unsigned long, void *);
    if (real == NULL) real = (int (*)(int, unsigned long, void *))dlsym(RTLD_NEXT, "ioctl");
    switch (request) {
    case TCSETS: case TCSETSW: case TCSETSF: {
        const struct termios *t = argument;
        note_setting(fd, t->c_cflag, 0);
        break;
    }
    case TCSETS2: case TCSETSW2: case TCSETSF2: {
        const struct termios2 *t = argument;
        note_setting(fd, t->c_cflag, (t->c_cflag & CBAUD) == BOTHER ? t->c_ospeed : 0);
        break;
    }
    case TIOCSBRK: note_word(fd, "break on"); break;
    case TIOCCBRK: note_word(fd, "break off"); break;
    default:
        break;
    }
    return real(fd, request, argument);
}
