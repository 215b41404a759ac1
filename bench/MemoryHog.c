/* A memory hog for bench/swap's guests: takes MiB of memory and writes to
 * each of its pages in turn, again and again, so that every page is wanted
 * back soon after the kernel has swapped it out. Built static: the guest has
 * no C library of its own.
 *
 *     wdg_memory_hog MIB
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2 || atol(argv[1]) <= 0) {
        fprintf(stderr, "usage: wdg_memory_hog MIB\n");
        return 2;
    }
    const size_t size = (size_t)atol(argv[1]) << 20;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    volatile unsigned char* p = malloc(size);
    if (!p) {
        fprintf(stderr, "wdg_memory_hog: cannot take %s MiB\n", argv[1]);
        return 1;
    }
    for (unsigned char round = 1;; ++round)
        for (size_t i = 0; i < size; i += page)
            p[i] = round;
}
