// The search language: words, "#tag" terms, "-term" exclusions, AND, OR and
// parentheses. Parsing never fails: what cannot be read is dropped, and text
// with nothing usable gives no tree.
import { WHITE_SPACE_CLASS, lowerCase } from "./text";

export type TermNode = { kind: "term"; value: string; tag: boolean; excluded: boolean };
export type QueryNode = TermNode | { kind: "and" | "or"; left: QueryNode; right: QueryNode };

const TOKENS = new RegExp(`[()]|[^()${WHITE_SPACE_CLASS.slice(1, -1)}]+`, "g");

export function tokenize(text: string): string[] {
  return text.match(TOKENS) ?? [];
}

function operatorOf(token: string | undefined): "AND" | "OR" | null {
  if (token === undefined || token === "(" || token === ")") return null;
  const upper = token.toLocaleUpperCase();
  return upper === "AND" || upper === "OR" ? upper : null;
}

function termOf(token: string): TermNode {
  let value = token;
  let excluded = false;
  let tag = false;
  if (value.startsWith("-") && value.length > 1) {
    excluded = true;
    value = value.slice(1);
  }
  if (value.startsWith("#") && value.length > 1) {
    tag = true;
    value = value.slice(1);
  }
  return { kind: "term", value, tag, excluded };
}

export function parseQuery(text: string): QueryNode | null {
  const tokens = tokenize(text);
  let at = 0;

  // Whether the next token can begin a primary: a group or a term.
  const startsPrimary = () => at < tokens.length && tokens[at] !== ")" && operatorOf(tokens[at]) === null;

  function primary(): QueryNode | null {
    if (!startsPrimary()) return null;
    const token = tokens[at++];
    if (token !== "(") return termOf(token);
    const inner = orExpression();
    // A missing ")" is supplied at the end of the text.
    if (tokens[at] === ")") at++;
    return inner;
  }

  function andExpression(): QueryNode | null {
    let left = primary();
    if (!left) return null;
    for (;;) {
      if (operatorOf(tokens[at]) === "AND") {
        at++;
      } else if (!startsPrimary()) {
        break;
      }
      const right = primary();
      // Nothing to join: the expression ends here, a consumed AND dropped.
      if (!right) break;
      left = { kind: "and", left, right };
    }
    return left;
  }

  function orExpression(): QueryNode | null {
    let left = andExpression();
    if (!left) return null;
    while (operatorOf(tokens[at]) === "OR") {
      at++;
      const right = andExpression();
      if (!right) break;
      left = { kind: "or", left, right };
    }
    return left;
  }

  // Whatever follows the end of the top-level expression is ignored.
  return orExpression();
}

// Both sides of an operator are always evaluated. An excluded term scores 1
// where the term does not match at all and removes the bookmark otherwise.
export function evaluateQuery(node: QueryNode, scoreTerm: (term: TermNode) => number): number {
  switch (node.kind) {
    case "term": {
      const score = scoreTerm(node);
      return node.excluded ? (score > 0 ? 0 : 1) : score;
    }
    case "and": {
      const left = evaluateQuery(node.left, scoreTerm);
      const right = evaluateQuery(node.right, scoreTerm);
      return left > 0 && right > 0 ? left + right : 0;
    }
    case "or":
      return Math.max(evaluateQuery(node.left, scoreTerm), evaluateQuery(node.right, scoreTerm));
  }
}

// The terms whose saved-text scores the native side is asked for: every term
// but tag terms, excluded ones too, lower-cased, each once, in query order.
export function archiveTermsOf(tree: QueryNode | null): string[] {
  const terms: string[] = [];
  const seen = new Set<string>();
  const walk = (node: QueryNode) => {
    if (node.kind === "term") {
      if (node.tag) return;
      const term = lowerCase(node.value);
      if (!seen.has(term)) {
        seen.add(term);
        terms.push(term);
      }
      return;
    }
    walk(node.left);
    walk(node.right);
  };
  if (tree) walk(tree);
  return terms;
}
