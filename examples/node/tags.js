// The tag a download's query asks for. Only the fields listed make a tag, in
// the list's order, each value from a short set of characters: nothing from
// the URL reaches the tag, a header or a path unless it matches.
//
//   ?campaign=42&source=newsletter   ->  "PROD campaign 42 source newsletter"
//   (no query, or an empty one)      ->  null: the file as it is
//   anything else                    ->  BadTag

export const FIELDS = ["campaign", "source"];
const VALUE = /^[A-Za-z0-9._-]{1,32}$/;

export class BadTag extends Error {}

/// The tag (a string) of the query `query` (what follows "?", without it),
/// null for none; BadTag for a field outside the list, one given twice or
/// with no "=", an empty field ("a=1&", "&&"), a value that does not match.
export function tagOf(query) {
  if (query === "") return null;
  const given = new Map();
  for (const field of query.split("&")) {
    const at = field.indexOf("=");
    if (at < 0) throw new BadTag(`a query that is not ${FIELDS.join(", ")}`);
    const [key, value] = [field.slice(0, at), field.slice(at + 1)].map(decoded);
    if (!FIELDS.includes(key) || given.has(key)) throw new BadTag(`a field given twice or not one of ${FIELDS.join(", ")}`);
    if (!VALUE.test(value)) throw new BadTag("a value that is not 1 to 32 of A-Z a-z 0-9 . _ -");
    given.set(key, value);
  }
  return ["PROD", ...FIELDS.filter((key) => given.has(key)).flatMap((key) => [key, given.get(key)])].join(" ");
}

// A query's name or value as a form encodes it; BadTag for a broken escape.
function decoded(text) {
  try {
    return decodeURIComponent(text.replaceAll("+", " "));
  } catch {
    throw new BadTag("a query that is not percent-encoded UTF-8");
  }
}
