// Scoring, filtering and ordering the library copy: the fuzzy text match,
// the weighted score of one bookmark for a query, and the visible list for a
// view. Pure functions of their arguments.
import { localDateKey } from "./dates";
import { evaluateQuery, parseQuery, type QueryNode, type TermNode } from "./query";
import { isWhiteSpace, lowerCase, trimWhiteSpace } from "./text";
import type { Bookmark, LibrarySnapshot, ViewState } from "./types";

// Bookmark id → lower-cased term → score from the text of its saved copy.
export type ArchiveScores = Map<string, Map<string, number>>;

export const sortOptions = [
  { value: "newest", label: "Newest first" },
  { value: "oldest", label: "Oldest first" },
  { value: "title", label: "Title A–Z" },
  { value: "domain", label: "Website A–Z" },
  { value: "visited", label: "Most visited" },
] as const;

// Title, tags, description, domain, url, collection, author, site name, notes.
const FIELD_WEIGHTS = [5, 4.5, 3, 3, 2, 3, 2, 2, 2];
const COLLECTION_FIELD = 5;
const TAG_WEIGHT = 4.5;
// Scores closer than this count as equal and leave the order to the sort.
const SCORE_TOLERANCE = 0.01;

// "/", ".", "_", "-" and white space (the Unicode White_Space set) start a word.
function isBoundary(code: number): boolean {
  if (code === 47 || code === 46 || code === 95 || code === 45 || code === 32) return true;
  if (code < 0x85) return code >= 9 && code <= 13;
  return isWhiteSpace(String.fromCharCode(code));
}

// Which of a few character classes a text holds: a term needs all of its own
// in a text to match it in order, so a missing one rules the text out at once.
function charMask(text: string): number {
  let mask = 0;
  for (let i = 0; i < text.length; i++) mask |= 1 << (text.charCodeAt(i) & 31);
  return mask;
}

// fuzzyMatch on texts already lower-cased (and the term trimmed); the masks,
// when given, let a text that lacks one of the term's characters out early.
function matchLowered(text: string, term: string, textMask = -1, termMask = 0): number {
  if ((termMask & ~textMask) !== 0) return 0;
  if (term.length === 0) return 1;
  if (text === term) return 12;
  const at = text.indexOf(term);
  if (at >= 0) return 9 - Math.min(at / 100, 2);
  let next = 0;
  let run = 0;
  let sum = 0;
  let wanted = term.charCodeAt(0);
  // Nothing before the first match of the term's first character counts.
  const from = text.indexOf(term[0]);
  if (from < 0) return 0;
  for (let i = from; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code !== wanted) {
      run = 0;
      continue;
    }
    run += 1;
    sum += 1 + 0.6 * run;
    if (i === 0 || isBoundary(text.charCodeAt(i - 1))) sum += 1.5;
    next += 1;
    if (next === term.length) return sum / term.length;
    wanted = term.charCodeAt(next);
  }
  return 0;
}

// How well a term matches a text: 12 for equal texts, 9 to 7 for the term
// inside the text (less the further in), else a greedy in-order match that
// rewards runs and word starts; 0 when the term's characters are not all there.
// Positions count UTF-16 code units.
export function fuzzyMatch(text: string, term: string): number {
  return matchLowered(lowerCase(text), trimWhiteSpace(lowerCase(term)));
}

// What scoring and filtering read of a bookmark, computed once per record
// and only when first needed: the snapshot is replaced whole, so a record
// never changes under its entry.
class Prepared {
  private lowered: string[] | null = null;
  private masks: number[] | null = null;
  private loweredTags: string[] | null = null;
  private key: string | null = null;
  readonly created: number;
  readonly lastOpened: number;

  constructor(private readonly b: Bookmark) {
    this.created = instant(b.createdAt);
    this.lastOpened = instant(b.lastOpenedAt);
  }

  // Title, tags, description, domain, url, (collection), author, site name, notes.
  get fields(): string[] {
    const b = this.b;
    this.lowered ??= [
      lowerCase(b.title ?? ""),
      this.tags.join(" "),
      lowerCase(b.description ?? ""),
      lowerCase(b.domain ?? ""),
      lowerCase(b.url ?? ""),
      "",
      lowerCase(b.author ?? ""),
      lowerCase(b.siteName ?? ""),
      lowerCase(b.notes ?? ""),
    ];
    return this.lowered;
  }

  get fieldMasks(): number[] {
    this.masks ??= this.fields.map(charMask);
    return this.masks;
  }

  get tags(): string[] {
    this.loweredTags ??= (this.b.tags ?? []).map(lowerCase);
    return this.loweredTags;
  }

  get dateKey(): string {
    this.key ??= localDateKey(this.b.createdAt);
    return this.key;
  }
}
const preparedRecords = new WeakMap<Bookmark, Prepared>();

function instant(text: string | null | undefined): number {
  const time = text ? Date.parse(text) : Number.NaN;
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

function prepare(b: Bookmark): Prepared {
  let entry = preparedRecords.get(b);
  if (!entry) preparedRecords.set(b, (entry = new Prepared(b)));
  return entry;
}

// Prepares records for scoring ahead of the first search, a slice at a time.
export function prepareForSearch(bookmarks: readonly Bookmark[], from: number, count: number): number {
  const end = Math.min(bookmarks.length, from + count);
  for (let i = from; i < end; i++) void prepare(bookmarks[i]).fieldMasks;
  return end;
}

export type ScoreContext = {
  // The lower-cased name of the bookmark's collection, "" when none.
  collectionName: (b: Bookmark) => string;
  archiveScores: ArchiveScores;
};

// Lower-cased collection names of a snapshot, by id.
export function collectionNames(snapshot: LibrarySnapshot): (b: Bookmark) => string {
  const names = new Map(snapshot.collections.map((c) => [c.id, lowerCase(c.name)]));
  return (b) => (b.collectionId ? names.get(b.collectionId) ?? "" : "");
}

// A query prepared once for scoring many bookmarks: each term lowered and
// trimmed for the field match, and lowered as the saved-text scores key it.
type PreparedTerm = { value: string; archiveKey: string; mask: number };
export type PreparedQuery = { blank: boolean; tree: QueryNode | null; terms: Map<TermNode, PreparedTerm> };

export function prepareQuery(query: string, tree: QueryNode | null = parseQuery(query)): PreparedQuery {
  const terms = new Map<TermNode, PreparedTerm>();
  const walk = (node: QueryNode) => {
    if (node.kind === "term") {
      const value = trimWhiteSpace(lowerCase(node.value));
      terms.set(node, { value, archiveKey: lowerCase(node.value), mask: charMask(value) });
    }
    else {
      walk(node.left);
      walk(node.right);
    }
  };
  if (tree) walk(tree);
  return { blank: trimWhiteSpace(query) === "", tree, terms };
}

function scorePrepared(b: Bookmark, query: PreparedQuery, context: ScoreContext): number {
  if (query.blank) return 1;
  if (!query.tree) return 0;
  const entry = prepare(b);
  return evaluateQuery(query.tree, (term) => {
    const prepared = query.terms.get(term);
    const value = prepared?.value ?? "";
    let best = 0;
    if (term.tag) {
      for (const tag of entry.tags) best = Math.max(best, matchLowered(tag, value) * TAG_WEIGHT);
      return best;
    }
    // The saved-text score competes with the weighted fields, unweighted.
    if (context.archiveScores.size > 0) best = context.archiveScores.get(b.id)?.get(prepared?.archiveKey ?? "") ?? 0;
    const fields = entry.fields;
    const masks = entry.fieldMasks;
    const termMask = prepared?.mask ?? 0;
    for (let i = 0; i < FIELD_WEIGHTS.length; i++) {
      if (i === COLLECTION_FIELD) {
        best = Math.max(best, matchLowered(context.collectionName(b), value) * FIELD_WEIGHTS[i]);
        continue;
      }
      best = Math.max(best, matchLowered(fields[i], value, masks[i], termMask) * FIELD_WEIGHTS[i]);
    }
    return best;
  });
}

// The score of one bookmark for a query: 1 for a blank query, 0 without a
// usable tree, else the query evaluated over its term scores.
export function scoreBookmark(b: Bookmark, query: string, tree: QueryNode | null, context: ScoreContext): number {
  return scorePrepared(b, prepareQuery(query, tree), context);
}

export function hasSavedCopy(b: Bookmark): boolean {
  return b.archive?.htmlAvailable === true;
}

// Whether a bookmark passes the view's scope and filters (its score aside).
function passesFilters(b: Bookmark, view: ViewState, entry: Prepared): boolean {
  const scope = view.scope;
  if (b.archived && scope !== "archive" && scope !== "saved-copies") return false;
  if (scope === "archive" && !b.archived) return false;
  if (scope === "saved-copies" && !hasSavedCopy(b)) return false;
  if (scope === "favorites" && !b.favorite) return false;
  if (scope === "collection" && b.collectionId !== view.scopeId) return false;
  if (scope === "tag" && !b.tags.includes(view.scopeId ?? "")) return false;
  if (view.addedFrom && (!entry.dateKey || entry.dateKey < view.addedFrom)) return false;
  if (view.addedTo && (!entry.dateKey || entry.dateKey > view.addedTo)) return false;
  if (view.domains.length > 0 && !view.domains.includes(b.domain)) return false;
  if (view.hasSavedCopy && !hasSavedCopy(b)) return false;
  if (view.favoritesOnly && !b.favorite) return false;
  if (view.neverOpened && (b.openCount > 0 || b.lastOpenedAt)) return false;
  if (view.hasNotes && trimWhiteSpace(b.notes ?? "") === "") return false;
  if (view.hasNoTags && b.tags.length > 0) return false;
  return true;
}

let collator: Intl.Collator | null = null;
function collate(a: string, b: string): number {
  collator ??= new Intl.Collator();
  return collator.compare(a, b);
}

type Ranked = { b: Bookmark; score: number; entry: Prepared };

function compareRanked(sort: string, x: Ranked, y: Ranked): number {
  switch (sort) {
    case "oldest":
      return x.entry.created - y.entry.created || 0;
    case "title":
      return collate(x.b.title ?? "", y.b.title ?? "");
    case "domain":
      return collate(x.b.domain ?? "", y.b.domain ?? "");
    case "visited":
      return y.b.openCount - x.b.openCount || y.entry.lastOpened - x.entry.lastOpened || 0;
    default:
      return y.entry.created - x.entry.created || 0;
  }
}

// The order of the sort choice alone; "newest" for anything unknown.
export function compareBySort(sort: string, a: Bookmark, b: Bookmark): number {
  return compareRanked(sort, { b: a, score: 0, entry: prepare(a) }, { b, score: 0, entry: prepare(b) });
}

// The visible list of a view: scored, filtered, then sorted stably (equal
// items keep the snapshot's order); with a query, clearly higher scores first.
export function computeVisible(snapshot: LibrarySnapshot, view: ViewState, archiveScores: ArchiveScores): Bookmark[] {
  const query = prepareQuery(view.query);
  const context: ScoreContext = { collectionName: collectionNames(snapshot), archiveScores };
  const kept: Ranked[] = [];
  for (const b of snapshot.bookmarks) {
    const entry = prepare(b);
    if (!passesFilters(b, view, entry)) continue;
    const score = scorePrepared(b, query, context);
    if (score === 0) continue;
    kept.push({ b, score, entry });
  }
  const ranked = view.query !== "";
  const sort = view.sort;
  kept.sort((x, y) => {
    if (ranked && Math.abs(x.score - y.score) > SCORE_TOLERANCE) return y.score - x.score;
    return compareRanked(sort, x, y);
  });
  return kept.map((item) => item.b);
}
