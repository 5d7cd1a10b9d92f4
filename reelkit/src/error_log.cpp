#include <reelkit/smacker_decoder.h>
