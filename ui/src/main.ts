import "./styles/index.css";
import { startUi } from "./app/startup";

void startUi();
