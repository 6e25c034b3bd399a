// Must not compile. Native code (the host, the plugin DLLs and their cores) speaks to
// channels through the codec in toolkit/base and gets no include directory of the app's
// runtime: this file, built with the usage requirements of every native library, has to
// miss the runtime's channel client.
#include "qv/channel.h"
