#ifndef REELKIT_EXPORT_H
#define REELKIT_EXPORT_H

// The library is built with hidden visibility; only what carries this mark
// is part of its ABI.
#define REELKIT_API __attribute__((visibility("default")))

#endif
