// The records the native side answers, as the page reads them.

export type ArchiveMode = "none" | "html";

export type BookmarkArchive = {
  mode: ArchiveMode;
  folder: string | null;
  updatedAt: string | null;
  htmlAvailable: boolean;
  textAvailable: boolean;
};

export type Bookmark = {
  id: string;
  url: string;
  title: string;
  description: string | null;
  imageUrl: string | null;
  faviconUrl: string | null;
  siteName: string | null;
  author: string | null;
  publishedAt: string | null;
  domain: string;
  tags: string[];
  collectionId: string | null;
  favorite: boolean;
  archived: boolean;
  notes: string | null;
  createdAt: string;
  updatedAt: string;
  lastOpenedAt: string | null;
  openCount: number;
  archive: BookmarkArchive;
};

export type Collection = { id: string; name: string; color: string; createdAt: string };
export type SavedQuery = { id: string; name: string; query: string; createdAt: string; updatedAt: string };
export type TagCount = { name: string; count: number };
export type PendingArchive = { id: string; mode: ArchiveMode; queuedAt: string };

export type LibrarySnapshot = {
  version: number;
  bookmarks: Bookmark[];
  collections: Collection[];
  savedQueries: SavedQuery[];
  tags: TagCount[];
  dataPath: string;
  dataDirectory: string;
  dataFileName: string;
  archiveDirectory: string;
  pendingArchives: PendingArchive[];
};

export type SecurityStatus = { passwordConfigured: boolean; timeoutMinutes: number; locked: boolean };

export type ApiServerStatus = {
  enabled: boolean;
  interface: string;
  port: number;
  running: boolean;
  url: string;
  error: string | null;
};

export type ArchiveTermScore = { id: string; term: string; score: number };

export type CsvImporter = "native" | "raindrop";
export type CsvRowError = { row: number | null; message: string };
export type CsvValidationReport = {
  totalRows: number;
  validRows: number;
  invalidRows: number;
  errorCount: number;
  errors: CsvRowError[];
};

export type Scope = "all" | "favorites" | "saved-copies" | "archive" | "collection" | "saved-query" | "tag";
export type SortChoice = "newest" | "oldest" | "title" | "domain" | "visited";
export type ViewChoice = "grid" | "list";

export type ViewState = {
  query: string;
  scope: string;
  scopeId?: string;
  sort: string;
  view: string;
  addedFrom: string;
  addedTo: string;
  domains: string[];
  hasSavedCopy: boolean;
  favoritesOnly: boolean;
  neverOpened: boolean;
  hasNotes: boolean;
  hasNoTags: boolean;
};

export type ModalState =
  | { kind: "bookmark-details"; id: string }
  | { kind: "bookmark"; id?: string }
  | { kind: "collection"; id?: string }
  | { kind: "saved-query"; id?: string }
  | { kind: "tag-rename" }
  | { kind: "move-search"; ids: string[] }
  | { kind: "archive"; id: string; title: string; html: string; baseUrl: string }
  | { kind: "share"; id: string; qrDataUrl?: string; qrError?: boolean }
  | { kind: "settings" };
