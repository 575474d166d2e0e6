// The consumer's own error header, named like one of projects_sync's: an
// installed header that reaches it has included by a path the consumer owns.
#error "an installed projects_sync header included the consumer's own core/error.h"
