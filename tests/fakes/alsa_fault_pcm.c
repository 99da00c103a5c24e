/* The fault-injecting playback PCM of the sound tests (see alsa_fault_pcm.hpp): an ALSA ioplug
 * plug-in whose position follows the monotonic clock at the stream's rate, whose poll descriptor
 * (a timer) wakes the writer once per period, and which fails on cue. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Keeps the symbol visible to dlsym even when the plug-in is built with hidden visibility. */
#define EXPORT __attribute__((visibility("default")))

/* What every PCM opened with one id shares: cues from the test and counters for it. */
struct card {
  char id[64];
  /* Atomic because the test sets them from its own thread while the stream reads them. The first
     three are used up by the stream that meets them; stall and absent hold until the test clears
     them. */
  atomic_bool xrun, suspend, disconnect, stall, absent;
  /* eagain counts down with each refused transfer, while hw_params_errno stays until it is set
     again. */
  atomic_long eagain, hw_params_errno;
  atomic_long opens, prepares, starts, resumes, frames, xruns;
  struct card* next;
};

/* Guards the list alone. The cues and counters inside a card are atomic and are used without it. */
static pthread_mutex_t cards_lock = PTHREAD_MUTEX_INITIALIZER;
static struct card* cards;

/* Cards live until the process ends: PCMs and tests may hold them at any time. */
static struct card* card_of(const char* id) {
  /* Search and insert happen under one lock, so two callers with the same new id get the same
     card. A cue may thus arrive before any PCM is open, and the card keeps it. */
  pthread_mutex_lock(&cards_lock);
  struct card* c = cards;
  while (c && strcmp(c->id, id) != 0) c = c->next;
  if (!c) {
    /* Zeroed memory means no cues and zero counters, and it ends the id with a NUL, since strncpy
       below writes at most 63 of the 64 bytes. */
    c = calloc(1, sizeof *c);
    if (c) {
      strncpy(c->id, id, sizeof c->id - 1);
      c->next = cards;
      cards = c;
    }
  }
  pthread_mutex_unlock(&cards_lock);
  return c;
}

/* One per open PCM, reached through io.private_data; several may point to the same card. */
struct fault_pcm {
  snd_pcm_ioplug_t io;
  struct card* card;
  int timer;
  /* The card's clock: frames played = base + (now - since) * rate while it runs. */
  int clock_running;
  /* Frames played up to the last stop. The time since then is added only while the clock runs. */
  uint64_t base_frames;
  uint64_t since_ns;
  /* What this PCM has already applied of the card's stall cue; a difference between the two marks
     the moment of change. */
  int stalled;
  int disconnected;
  /* The answer given while the PCM is suspended or disconnected, already wrapped to the buffer. */
  snd_pcm_uframes_t last_position;
};

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Half a second at 48000 Hz adds 24000 frames. The product needs 128 bits: at 192000 Hz,
   nanoseconds times rate would overflow 64 bits after about 27 hours. */
static uint64_t played(const struct fault_pcm* p) {
  if (!p->clock_running) return p->base_frames;
  const unsigned __int128 ns = now_ns() - p->since_ns;
  return p->base_frames + (uint64_t)(ns * p->io.rate / 1000000000u);
}

static void clock_stop(struct fault_pcm* p) {
  /* Must come before the flag is cleared, because played() counts the running time only while it
     is set. */
  p->base_frames = played(p);
  p->clock_running = 0;
}

static void clock_go(struct fault_pcm* p) {
  /* Setting since_ns again on a running clock would lose the frames played since it was started. */
  if (p->clock_running) return;
  p->since_ns = now_ns();
  p->clock_running = 1;
}

/* One wake-up per period while the card plays; none while it is stopped. */
static void timer_set(struct fault_pcm* p, int on) {
  /* Left all zero, this disarms the timer, which is how the off case works. */
  struct itimerspec t;
  memset(&t, 0, sizeof t);
  if (on && p->io.rate && p->io.period_size) {
    /* A period of 1024 frames at 48000 Hz gives 21,333,333 ns. */
    const uint64_t ns = (uint64_t)p->io.period_size * 1000000000u / p->io.rate;
    t.it_interval.tv_sec = (time_t)(ns / 1000000000u);
    t.it_interval.tv_nsec = (long)(ns % 1000000000u);
    t.it_value = t.it_interval;
  }
  timerfd_settime(p->timer, 0, &t, NULL);
}

/* Wakes the poller once at once, so it sees a change of state (disconnect, suspend). */
static void timer_kick(struct fault_pcm* p) {
  struct itimerspec t;
  memset(&t, 0, sizeof t);
  /* With no interval it fires once, and it replaces the periodic wake-ups until timer_set is
     called again. */
  t.it_value.tv_nsec = 1;
  timerfd_settime(p->timer, 0, &t, NULL);
}

static int fault_start(snd_pcm_ioplug_t* io) {
  struct fault_pcm* p = io->private_data;
  atomic_fetch_add(&p->card->starts, 1);
  /* A stream started during a stall keeps its clock stopped; fault_pointer starts it when the
     stall ends. */
  if (!p->stalled) clock_go(p);
  return 0;
}

static int fault_stop(snd_pcm_ioplug_t* io) {
  struct fault_pcm* p = io->private_data;
  clock_stop(p);
  return 0;
}

/* Sets the position back to zero, as after an xrun. The timer already runs here, before the start,
   so a writer that polls while filling the buffer is woken too. */
static int fault_prepare(snd_pcm_ioplug_t* io) {
  struct fault_pcm* p = io->private_data;
  atomic_fetch_add(&p->card->prepares, 1);
  p->clock_running = 0;
  p->base_frames = 0;
  p->last_position = 0;
  if (!p->disconnected) timer_set(p, 1);
  return 0;
}

/* Cues take effect here, on the stream's own thread, inside the library's lock. */
static snd_pcm_sframes_t fault_pointer(snd_pcm_ioplug_t* io) {
  struct fault_pcm* p = io->private_data;
  struct card* c = p->card;
  /* A disconnect is final for this PCM: the position stays put and no further cue is read. */
  if (p->disconnected) return (snd_pcm_sframes_t)p->last_position;
  /* The exchange reads and clears the cue in one step, so of several PCMs on one card only one
     takes it. */
  if (atomic_exchange(&c->disconnect, false)) {
    p->disconnected = 1;
    clock_stop(p);
    timer_kick(p);
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return (snd_pcm_sframes_t)p->last_position;
  }
  /* Cues other than a disconnect wait until the stream has been resumed. */
  if (io->state == SND_PCM_STATE_SUSPENDED) return (snd_pcm_sframes_t)p->last_position;
  if (atomic_exchange(&c->suspend, false)) {
    clock_stop(p);
    timer_kick(p);
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
    return (snd_pcm_sframes_t)p->last_position;
  }
  const int stall = atomic_load(&c->stall);
  if (stall && !p->stalled) {
    /* The card stops taking data; its poll descriptor still wakes the writer now and then,
     * as a card's does, but never with room. */
    p->stalled = 1;
    clock_stop(p);
  } else if (!stall && p->stalled) {
    p->stalled = 0;
    /* The clock goes on from base_frames, so the stalled time is not counted as played. A stream
       that is only prepared waits for its start. */
    if (io->state == SND_PCM_STATE_RUNNING) clock_go(p);
    timer_set(p, 1);
  }
  /* The -EPIPE answer is how an ioplug reports an underrun to the library. */
  if (atomic_exchange(&c->xrun, false)) {
    atomic_fetch_add(&c->xruns, 1);
    return -EPIPE;
  }
  /* Counted from the last prepare and not yet wrapped, so it can be compared with all the frames
     written: with 4096 written, reaching 4096 means the buffer is empty. */
  uint64_t pos = played(p);
  if (io->state == SND_PCM_STATE_RUNNING && pos >= io->appl_ptr) {
    /* Fed too slowly: the card has played everything it was given. */
    atomic_fetch_add(&c->xruns, 1);
    return -EPIPE;
  }
  /* The library expects an offset within the buffer: 5000 played in a buffer of 4096 is reported
     as 904. */
  p->last_position = (snd_pcm_uframes_t)(pos % io->buffer_size);
  return (snd_pcm_sframes_t)p->last_position;
}

/* The samples are dropped; only their number is kept, for the "frames" counter. */
static snd_pcm_sframes_t fault_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  struct fault_pcm* p = io->private_data;
  (void)areas;
  (void)offset;
  long left = atomic_load(&p->card->eagain);
  while (left > 0) {
    /* A failed exchange loads the current value into left, so the loop tries again with it.
       Concurrent transfers each take one refusal and the count never falls below zero through
       them. */
    if (atomic_compare_exchange_weak(&p->card->eagain, &left, left - 1)) return -EAGAIN;
  }
  atomic_fetch_add(&p->card->frames, (long)size);
  return (snd_pcm_sframes_t)size;
}

static int fault_resume(snd_pcm_ioplug_t* io) {
  struct fault_pcm* p = io->private_data;
  atomic_fetch_add(&p->card->resumes, 1);
  /* The card comes back where it stopped, playing. */
  snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
  /* base_frames still holds the position from the suspend, so playing continues from there. */
  clock_go(p);
  timer_set(p, 1);
  return 0;
}

static int fault_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params) {
  struct fault_pcm* p = io->private_data;
  (void)params;
  const long e = atomic_load(&p->card->hw_params_errno);
  /* A cue of 16 makes the call fail with -16; zero or less lets it succeed. */
  return e > 0 ? (int)-e : 0;
}

static int fault_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  struct fault_pcm* p = io->private_data;
  (void)pfd;
  (void)nfds;
  uint64_t ticks;
  /* Empties the timer, or the descriptor would stay readable and poll would return at once each
     time. It is non-blocking, so the read fails when nothing is left and the loop ends. */
  while (read(p->timer, &ticks, sizeof ticks) > 0) {
  }
  /* This query calls fault_pointer, which is where cues take effect, so the state must be read
     after it. */
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(io->pcm);
  const snd_pcm_state_t state = snd_pcm_state(io->pcm);
  if (avail < 0 || state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED ||
      state == SND_PCM_STATE_DISCONNECTED)
    *revents = POLLERR;
  else
    *revents = (snd_pcm_uframes_t)avail >= io->period_size ? POLLOUT : 0;
  return 0;
}

static int fault_close(snd_pcm_ioplug_t* io) {
  struct fault_pcm* p = io->private_data;
  if (p->timer >= 0) close(p->timer);
  /* The card is not freed with it; its counters outlive the PCM. */
  free(p);
  return 0;
}

static const snd_pcm_ioplug_callback_t fault_callbacks = {
    .start = fault_start,
    .stop = fault_stop,
    .pointer = fault_pointer,
    .transfer = fault_transfer,
    .close = fault_close,
    .hw_params = fault_hw_params,
    .prepare = fault_prepare,
    .resume = fault_resume,
    .poll_revents = fault_poll_revents,
};

EXPORT SND_PCM_PLUGIN_DEFINE_FUNC(velmaris_fault) {
  (void)root;
  /* Without an "id" key in the configuration, the PCM's own name picks the card. */
  const char* id = name;
  long channels_max = 2;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* key;
    if (snd_config_get_id(n, &key) < 0) continue;
    if (!strcmp(key, "comment") || !strcmp(key, "type") || !strcmp(key, "hint")) continue;
    if (!strcmp(key, "id")) {
      if (snd_config_get_string(n, &id) < 0) return -EINVAL;
      continue;
    }
    if (!strcmp(key, "channels_max")) {
      if (snd_config_get_integer(n, &channels_max) < 0 || channels_max < 1) return -EINVAL;
      continue;
    }
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  struct card* c = card_of(id);
  if (!c) return -ENOMEM;
  /* Counted before the absent check, so refused attempts to open count too. */
  atomic_fetch_add(&c->opens, 1);
  if (atomic_load(&c->absent)) return -ENODEV;

  struct fault_pcm* p = calloc(1, sizeof *p);
  if (!p) return -ENOMEM;
  p->card = c;
  p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (p->timer < 0) {
    free(p);
    return -errno;
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "Velmaris fault-injecting PCM";
  p->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC;
  p->io.callback = &fault_callbacks;
  p->io.private_data = p;
  p->io.poll_fd = p->timer;
  /* A timer descriptor becomes readable, never writable, so the library polls for POLLIN and
     fault_poll_revents turns that into POLLOUT. */
  p->io.poll_events = POLLIN;
  int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) {
    /* No PCM exists yet whose closing would run fault_close, so the timer and memory are released
       by hand. */
    close(p->timer);
    free(p);
    return err;
  }
  static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int format_list[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE};
  /* The chain stops at the first call that fails and leaves its error in err. */
  if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 3, format_list)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, (unsigned)channels_max)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 22)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1 << 24)) < 0) {
    /* Deleting closes the PCM, which runs fault_close; freeing p here as well would free it twice. */
    snd_pcm_ioplug_delete(&p->io);
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;
}
/* Exports the version symbol that alsa-lib looks for when it loads a plug-in. */
SND_PCM_PLUGIN_SYMBOL(velmaris_fault)

EXPORT int velmaris_fault_cue(const char* id, const char* cue, long count) {
  /* An id not seen before gets its card here, so a test can set "absent" or "hw_params" ahead of
     the first open. */
  struct card* c = card_of(id);
  if (!c) return -1;
  if (!strcmp(cue, "xrun")) atomic_store(&c->xrun, true);
  else if (!strcmp(cue, "suspend")) atomic_store(&c->suspend, true);
  else if (!strcmp(cue, "disconnect")) atomic_store(&c->disconnect, true);
  else if (!strcmp(cue, "stall")) atomic_store(&c->stall, count != 0);
  else if (!strcmp(cue, "eagain")) atomic_store(&c->eagain, count);
  else if (!strcmp(cue, "absent")) atomic_store(&c->absent, count != 0);
  else if (!strcmp(cue, "hw_params")) atomic_store(&c->hw_params_errno, count);
  else return -1;
  return 0;
}

/* A known counter of an unused id reads 0; -1 stands for an unknown counter name. */
EXPORT long velmaris_fault_stat(const char* id, const char* counter) {
  struct card* c = card_of(id);
  if (!c) return -1;
  if (!strcmp(counter, "opens")) return atomic_load(&c->opens);
  if (!strcmp(counter, "prepares")) return atomic_load(&c->prepares);
  if (!strcmp(counter, "starts")) return atomic_load(&c->starts);
  if (!strcmp(counter, "resumes")) return atomic_load(&c->resumes);
  if (!strcmp(counter, "frames")) return atomic_load(&c->frames);
  if (!strcmp(counter, "xruns")) return atomic_load(&c->xruns);
  return -1;
}
