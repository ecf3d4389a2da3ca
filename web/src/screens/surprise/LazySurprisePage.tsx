// "Überrasch mich" loads with its pool and info sources when first opened: they
// share the local scrapers' modules, which the start page never needs.
import { lazy, Suspense } from "react";
import type { SurprisePageProps } from "./SurprisePage";

const Page = lazy(() => import("./SurprisePage").then((module) => ({ default: module.SurprisePage })));

export function SurprisePage(props: SurprisePageProps) {
  return (
    <Suspense fallback={<div className="page-content surprise-content" />}>
      <Page {...props} />
    </Suspense>
  );
}
