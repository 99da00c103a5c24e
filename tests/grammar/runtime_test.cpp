// Filled in once the shared downloader lands.
